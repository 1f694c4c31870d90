// The object header operations and the generic object protocol: creation
// of plain objects, None and NotImplemented, the deferred-deallocation
// chain, text forms, comparison, hashing, attribute access, truth,
// coercion, dir() and the repr guard.

#define UM_SOURCE_FILE "Objects/object"
#include "Umbrix.h"
#include "compare_impl.hpp"
#include "object_impl.hpp"
#include "umref.hpp"

#include <math.h>
#include <stdint.h>

// The line of this file's bad-internal-call report that its interface fixes.
enum FixedLine { kCompareLine = 762 };

// The shared recursion check of the evaluation loop, used here so that
// comparing, printing or taking the repr of deeply nested containers fails
// cleanly instead of exhausting the native stack.
static inline int enter_recursion(const char *where) {
    UmThreadState *ts = UmThreadState_GET();
    if (ts == nullptr)
        return 0;
    // The count goes up before the test, and every caller here gives up at once on a nonzero
    // result, so leave_recursion is called just after a zero one. Without a thread state nothing
    // is counted and the call is let through.
    if (++ts->recursion_depth > UmEval_RecursionCheckLimit)
        return _UmEval_CheckRecursiveCall(where);
    return 0;
}

// Counterpart of a successful enter_recursion, called once on each path that got past it. A missed
// call would leave the depth raised for good and bring the limit closer for all later code of the
// thread.
static inline void leave_recursion() {
    UmThreadState *ts = UmThreadState_GET();
    if (ts != nullptr)
        --ts->recursion_depth;
}

// Keeps an exception that is already pending, since a null argument is often the result of an
// earlier failed call. The -1 suits functions returning int or long; those that return a pointer
// ignore it and return null themselves.
static inline int null_error() {
    if (!UmErr_Occurred())
        UmErr_SetString(UmExc_SystemError, "null argument to internal routine");
    return -1;
}

// ---------------------------------------------------------------------------
// Reference counting and plain allocation.

extern "C" void Um_IncRef(UmObject *o) { Um_XINCREF(o); }

extern "C" void Um_DecRef(UmObject *o) { Um_XDECREF(o); }

extern "C" void _Um_Dealloc(UmObject *o) { (*o->ob_type->tp_dealloc)(o); }

// Bytes for an object with nitems items, rounded up to a multiple of 4, or (size_t)-1 when a count
// is negative or the total is too large. Callers must test for that value before allocating.
extern "C" size_t _UmObject_VarSize(UmTypeObject *tp, int nitems) {
    if (nitems < 0 || tp->tp_basicsize < 0 || tp->tp_itemsize < 0)
        return (size_t)-1;
    // Each factor is a non-negative int, so the product stays below 2**62 and cannot wrap in 64
    // bits. The 3 prepares the rounding: basic size 12 with 6 one-byte items gives 12 + 6 + 3 =
    // 21, which the mask below turns into 20.
    uint64_t size = (uint64_t)tp->tp_basicsize + (uint64_t)nitems * (uint64_t)tp->tp_itemsize + 3;
    // Sizes are kept within the int range, which every size field can hold.
    if (size > (uint64_t)INT_MAX)
        return (size_t)-1;
    return (size_t)size & ~(size_t)3;
}

// A null op becomes a MemoryError, so the result of an allocation can be passed in without a test.
// Just the header is written; the fields after it are left to the caller.
extern "C" UmObject *UmObject_Init(UmObject *op, UmTypeObject *tp) {
    if (op == nullptr)
        return UmErr_NoMemory();
    op->ob_type = tp;
    op->ob_refcnt = 1;
    return op;
}

extern "C" UmVarObject *UmObject_InitVar(UmVarObject *op, UmTypeObject *tp, int size) {
    if (op == nullptr)
        return (UmVarObject *)UmErr_NoMemory();
    op->ob_size = size;
    op->ob_type = tp;
    op->ob_refcnt = 1;
    return op;
}

// New object of the type's basic size, count 1; the rest is uninitialised.
extern "C" UmObject *_UmObject_New(UmTypeObject *tp) {
    if (tp == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // A negative size cast to size_t would turn into a huge request, so it is reported as lack of
    // memory before the cast.
    if (tp->tp_basicsize < 0)
        return UmErr_NoMemory();
    UmObject *op = (UmObject *)UmObject_Malloc((size_t)tp->tp_basicsize);
    if (op == nullptr)
        return UmErr_NoMemory();
    return UmObject_INIT(op, tp);
}

// New variable-size object of nitems items, count 1, ob_size set.
extern "C" UmVarObject *_UmObject_NewVar(UmTypeObject *tp, int nitems) {
    if (tp == nullptr || nitems < 0) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    size_t size = _UmObject_VarSize(tp, nitems);
    // A size that cannot be represented is reported like a failed allocation; a negative nitems
    // was already refused above as a caller's mistake.
    if (size == (size_t)-1)
        return (UmVarObject *)UmErr_NoMemory();
    UmVarObject *op = (UmVarObject *)UmObject_Malloc(size);
    if (op == nullptr)
        return (UmVarObject *)UmErr_NoMemory();
    return UmObject_INIT_VAR(op, tp, nitems);
}

extern "C" void UmObject_Del(void *op) { UmObject_Free(op); }

// ---------------------------------------------------------------------------
// Deferred deallocation: containers freed while 50 deallocations are
// already nested are queued here (linked through gc_prev of their
// collector header) and freed when the outermost level has returned.
// Objects without a collector header (slices, buffers, struct sequences)
// are linked through their reference count instead: it is 0, and nothing
// reads it, from the moment the object dies until the chain frees it.

int _UmTrash_delete_nesting = 0;
UmObject *_UmTrash_delete_later = nullptr;

// Objects without a collector header keep a pointer in ob_refcnt, so the build must stop on a
// platform where the two differ in size; there the casts below would cut the link short.
static_assert(sizeof(((UmObject *)nullptr)->ob_refcnt) == sizeof(UmObject *),
              "a reference count holds the link of the deferred chain");

// For a collected object gc_prev is free to hold the link once the object is untracked, which
// module_dealloc, for example, does before it enters the trashcan section. On a tracked object
// this would break the collector's list.
static inline void set_trash_link(UmObject *op, UmObject *next) {
    if (UmObject_IS_GC(op))
        _Um_AS_GC(op)->gc_prev = (UmGC_Head *)next;
    else
        op->ob_refcnt = (int)(intptr_t)next;
}

static inline UmObject *take_trash_link(UmObject *op) {
    if (UmObject_IS_GC(op))
        return (UmObject *)_Um_AS_GC(op)->gc_prev;
    UmObject *next = (UmObject *)(intptr_t)op->ob_refcnt;
    // The count held a link until now; it goes back to 0 so that the deallocator finds the object
    // as it was when it died.
    op->ob_refcnt = 0;
    return next;
}

// Pushes op at the front of the chain, so the object queued last is freed first. No memory is
// allocated, so queuing cannot fail in the middle of a deallocation.
extern "C" void _UmObject_TrashDeposit(UmObject *op) {
    set_trash_link(op, _UmTrash_delete_later);
    _UmTrash_delete_later = op;
}

extern "C" void _UmObject_TrashDestroyChain(void) {
    // The head is read afresh each turn because a deallocator may queue further objects; the loop
    // ends when these are gone too. A chain of nested containers is thus freed by iteration
    // instead of recursion.
    while (_UmTrash_delete_later != nullptr) {
        UmObject *op = _UmTrash_delete_later;
        destructor dealloc = op->ob_type->tp_dealloc;
        // Unlinked before its deallocator runs: that call frees the memory holding the link and
        // may itself push onto the chain.
        _UmTrash_delete_later = take_trash_link(op);
        // The deallocator sees itself nested, so anything it frees deeply
        // goes back on the chain rather than onto the stack.
        ++_UmTrash_delete_nesting;
        (*dealloc)(op);
        --_UmTrash_delete_nesting;
    }
}

// ---------------------------------------------------------------------------
// None and NotImplemented: static, shared, never freed.

static UmObject *none_repr(UmObject *) { return UmString_FromString("None"); }

static UmObject *notimplemented_repr(UmObject *) { return UmString_FromString("NotImplemented"); }

// Reached only when somebody released a reference they did not own.
static void none_dealloc(UmObject *) { Um_FatalError("deallocating None"); }

UmTypeObject UmNone_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "NoneType",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_dealloc = none_dealloc,
    .tp_repr = none_repr,
};

UmObject _Um_NoneStruct = {.ob_refcnt = 1, .ob_type = &UmNone_Type};

UmTypeObject UmNotImplemented_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "NotImplementedType",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_dealloc = none_dealloc,
    .tp_repr = notimplemented_repr,
};

// Slots hand this object back as a new reference to say that they do not handle a pair. Code that
// tests for it by identity must therefore still release it before trying something else.
UmObject _Um_NotImplementedStruct = {.ob_refcnt = 1, .ob_type = &UmNotImplemented_Type};

// The reflected operation of each rich-comparison code.
int _Um_SwappedOp[] = {Um_GT, Um_GE, Um_EQ, Um_NE, Um_LT, Um_LE};

// ---------------------------------------------------------------------------
// Printing.

static int internal_print(UmObject *op, FILE *fp, int flags, int nesting) {
    int ret = 0;
    // Counts the steps this function makes into itself, one for each text form whose type has no
    // print slot. UmObject_Print starts at 0, so depths 0 to 10 pass and 11 fails.
    if (nesting > 10) {
        UmErr_SetString(UmExc_RuntimeError, "print recursion");
        return -1;
    }
    if (UmErr_CheckSignals())
        return -1;
    // An error left on the stream by earlier output would otherwise be taken for a failure of this
    // call by the ferror test at the end.
    clearerr(fp);
    if (op == nullptr) {
        fputs("<nil>", fp);
    } else if (op->ob_refcnt <= 0) {
        // With such a count the object is dead or damaged, so its type is not consulted; the count
        // and the address are all that is printed.
        fprintf(fp, "<refcnt %u at %p>", (unsigned)op->ob_refcnt, (void *)op);
    } else if (op->ob_type->tp_print == nullptr) {
        UmObject *s = (flags & UM_PRINT_RAW) ? UmObject_Str(op) : UmObject_Repr(op);
        if (s == nullptr)
            return -1;
        // Printed raw whatever the caller's flags: the text is already the wanted form, and
        // without the flag a repr would be put through repr a second time.
        ret = internal_print(s, fp, UM_PRINT_RAW, nesting + 1);
        Um_DECREF(s);
    } else {
        // A print slot of a container prints its items through
        // UmObject_Print again; count that nesting like comparisons do.
        if (enter_recursion(" while printing an object"))
            return -1;
        ret = (*op->ob_type->tp_print)(op, fp, flags);
        leave_recursion();
    }
    // Tested after success only, so that an exception set by a print slot is not replaced by an
    // IOError. This also catches failures of the plain fputs and fprintf calls above, whose
    // results are not looked at.
    if (ret == 0 && ferror(fp)) {
        UmErr_SetFromErrno(UmExc_IOError);
        clearerr(fp);
        ret = -1;
    }
    return ret;
}

extern "C" int UmObject_Print(UmObject *op, FILE *fp, int flags) {
    if (fp == nullptr)
        return null_error();
    // A null op is allowed here and prints as "<nil>"; a null stream is the error.
    return internal_print(op, fp, flags, 0);
}

extern "C" void _UmObject_Dump(UmObject *op) {
    if (op == nullptr) {
        fputs("NULL\n", stderr);
        return;
    }
    fputs("object  : ", stderr);
    (void)UmObject_Print(op, stderr, 0);
    fprintf(stderr, "\ntype    : %s\nrefcount: %d\naddress : %p\n",
            op->ob_type == nullptr ? "NULL" : op->ob_type->tp_name, op->ob_refcnt, (void *)op);
}

// ---------------------------------------------------------------------------
// Text forms.

// New str: the repr of v, or null.
extern "C" UmObject *UmObject_Repr(UmObject *v) {
    if (UmErr_CheckSignals())
        return nullptr;
    if (v == nullptr)
        return UmString_FromString("<NULL>");
    if (v->ob_type->tp_repr == nullptr)
        return UmString_FromFormat("<%s object at %p>", v->ob_type->tp_name, (void *)v);
    if (enter_recursion(" while getting the repr of an object"))
        return nullptr;
    UmObject *res = (*v->ob_type->tp_repr)(v);
    leave_recursion();
    if (res == nullptr)
        return nullptr;
    // A repr must be a str, so a unicode result is escaped to plain characters: a single U+00E9
    // becomes the four characters \xe9.
    if (UmUnicode_Check(res)) {
        UmObject *str = UmUnicode_AsUnicodeEscapeString(res);
        Um_DECREF(res);
        if (str == nullptr)
            return nullptr;
        res = str;
    }
    // Subclasses of str pass this test. Any other type is refused, and its name is put into the
    // message before the release that may free it.
    if (!UmString_Check(res)) {
        UmErr_Format(UmExc_TypeError, "__repr__ returned non-string (type %.200s)",
                     res->ob_type->tp_name);
        Um_DECREF(res);
        return nullptr;
    }
    return res;
}

// New str or unicode: the str form of v without converting a unicode
// result.
extern "C" UmObject *_UmObject_Str(UmObject *v) {
    if (v == nullptr)
        return UmString_FromString("<NULL>");
    // An exact str is its own text form and comes back with one more reference. An instance of a
    // subclass goes on to tp_str, which may be overridden.
    if (UmString_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    }
    // No recursion count is taken on this path, because UmObject_Repr takes its own.
    if (v->ob_type->tp_str == nullptr)
        return UmObject_Repr(v);
    if (enter_recursion(" while getting the str of an object"))
        return nullptr;
    UmObject *res = (*v->ob_type->tp_str)(v);
    leave_recursion();
    if (res == nullptr)
        return nullptr;
    if (!UmString_Check(res) && !UmUnicode_Check(res)) {
        UmErr_Format(UmExc_TypeError, "__str__ returned non-string (type %.200s)",
                     res->ob_type->tp_name);
        Um_DECREF(res);
        return nullptr;
    }
    return res;
}

// New str: the str form of v; a unicode result is encoded with the default
// encoding.
extern "C" UmObject *UmObject_Str(UmObject *v) {
    // A null v needs no test here, as _UmObject_Str answers it with "<NULL>". That function may
    // return a unicode object, which is the one case left to convert below.
    UmObject *res = _UmObject_Str(v);
    if (res == nullptr)
        return nullptr;
    if (UmUnicode_Check(res)) {
        UmObject *str = UmUnicode_AsEncodedString(res, nullptr, nullptr);
        Um_DECREF(res);
        if (str == nullptr)
            return nullptr;
        res = str;
    }
    if (!UmString_Check(res)) {
        UmErr_Format(UmExc_TypeError, "__str__ returned non-string (type %.200s)",
                     res->ob_type->tp_name);
        Um_DECREF(res);
        return nullptr;
    }
    return res;
}

// New unicode: the unicode form of v.
extern "C" UmObject *UmObject_Unicode(UmObject *v) {
    // The interned name is made on first use and kept for the life of the process; a failure
    // leaves it null, so the next call tries again.
    static UmObject *unicodestr = nullptr;
    UmObject *res;

    if (v == nullptr) {
        res = UmString_FromString("<NULL>");
    } else if (UmUnicode_CheckExact(v)) {
        Um_INCREF(v);
        return v;
    } else if (UmUnicode_Check(v)) {
        // An instance of a subclass is copied into a plain unicode object, so the result does not
        // carry the subclass along.
        return UmUnicode_FromUnicode(UmUnicode_AS_UNICODE(v), UmUnicode_GET_SIZE(v));
    } else if (UmString_Check(v)) {
        // A str skips the search for "__unicode__" and goes straight to the decoding at the end.
        // The extra reference balances the release made there.
        Um_INCREF(v);
        res = v;
    } else {
        if (unicodestr == nullptr) {
            unicodestr = UmString_InternFromString("__unicode__");
            if (unicodestr == nullptr)
                return nullptr;
        }
        UmObject *func = UmObject_GetAttr(v, unicodestr);
        if (func != nullptr) {
            res = UmEval_CallObjectWithKeywords(func, nullptr, nullptr);
            Um_DECREF(func);
        } else {
            // Whatever made the lookup fail is dropped, not just a missing attribute, and the str
            // form is used instead.
            UmErr_Clear();
            // The slot is called directly because UmObject_Str would encode a unicode result,
            // which would then have to be decoded again and could fail on the way.
            if (v->ob_type->tp_str != nullptr)
                res = (*v->ob_type->tp_str)(v);
            else
                res = UmObject_Repr(v);
        }
    }
    if (res == nullptr)
        return nullptr;
    if (!UmUnicode_Check(res)) {
        // Reached by any result that is not unicode, including one returned by "__unicode__". If
        // decoding fails, res becomes null and is returned with the exception set.
        UmObject *str = UmUnicode_FromEncodedObject(res, nullptr, "strict");
        Um_DECREF(res);
        res = str;
    }
    return res;
}

// ---------------------------------------------------------------------------
// Comparison.

#define RICHCOMPARE(t) (UmType_HasFeature((t), UM_TPFLAGS_HAVE_RICHCOMPARE) ? (t)->tp_richcompare : nullptr)

// Normalises the result of a tp_compare slot to -1, 0, 1, or -2 for an
// error.
static int adjust_tp_compare(int c) {
    // The error is read from the exception state and not from c, since -1 also means "less". The
    // slot must therefore be called with no exception pending, or an old one would be taken for
    // its own.
    if (UmErr_Occurred()) {
        if (c != -1 && c != -2) {
            UmObject *t, *v, *tb;
            // The exception is set aside while the warning is issued, because the warning can
            // itself become an exception. In that case the new one stays and the old one is
            // dropped; otherwise the old one is put back. The result is -2 both ways.
            UmErr_Fetch(&t, &v, &tb);
            if (UmErr_Warn(UmExc_RuntimeWarning, "tp_compare didn't return -1 or -2 for exception") < 0) {
                Um_XDECREF(t);
                Um_XDECREF(v);
                Um_XDECREF(tb);
            } else {
                UmErr_Restore(t, v, tb);
            }
        }
        return -2;
    }
    if (c < -1 || c > 1) {
        if (UmErr_Warn(UmExc_RuntimeWarning, "tp_compare didn't return -1, 0 or 1") < 0)
            return -2;
        // After the warning the sign is kept and the size is dropped: 5 becomes 1 and -7 becomes
        // -1. Without this a -2 or 2 would be read as "error" or "not handled" by the callers.
        return c < -1 ? -1 : 1;
    }
    return c;
}

// One rich comparison attempt: a result, NotImplemented, or null.
static UmObject *try_rich_compare(UmObject *v, UmObject *w, int op) {
    richcmpfunc f;
    UmObject *res;

    // When w's type is a subtype of v's, its slot goes first, so that a subclass can override how
    // its base compares. The operands trade places and so does the operation: base < derived asks
    // the derived type for derived > base.
    if (v->ob_type != w->ob_type && UmType_IsSubtype(w->ob_type, v->ob_type) &&
        (f = RICHCOMPARE(w->ob_type)) != nullptr) {
        res = (*f)(w, v, _Um_SwappedOp[op]);
        if (res != Um_NotImplemented)
            return res;
        Um_DECREF(res);
    }
    if ((f = RICHCOMPARE(v->ob_type)) != nullptr) {
        res = (*f)(v, w, op);
        if (res != Um_NotImplemented)
            return res;
        Um_DECREF(res);
    }
    // Last attempt, with the operands swapped. The slot of w is asked a second time if it already
    // declined as a subtype above. Its result is passed on as it is, NotImplemented and null
    // included.
    if ((f = RICHCOMPARE(w->ob_type)) != nullptr)
        return (*f)(w, v, _Um_SwappedOp[op]);
    Um_INCREF(Um_NotImplemented);
    return Um_NotImplemented;
}

// A rich comparison as truth value: 1, 0, -1 for an error, 2 for not
// handled.
static int try_rich_compare_bool(UmObject *v, UmObject *w, int op) {
    UmObject *res = try_rich_compare(v, w, op);
    if (res == nullptr)
        return -1;
    // This test must come before the truth test: NotImplemented has no truth or length slot here,
    // so UmObject_IsTrue would count it as true.
    if (res == Um_NotImplemented) {
        Um_DECREF(res);
        return 2;
    }
    int ok = UmObject_IsTrue(res);
    Um_DECREF(res);
    return ok < 0 ? -1 : ok;
}

// A three-way outcome through the rich slots: -1, 0, 1; -2 error; 2 not
// handled.
static int try_rich_to_3way_compare(UmObject *v, UmObject *w) {
    // Tried in this order, and the first true answer decides. For 3 and 5 equality is false and
    // "less" is true, so the outcome is -1.
    static const struct {
        int op;
        int outcome;
    } tries[3] = {{Um_EQ, 0}, {Um_LT, -1}, {Um_GT, 1}};

    // With no rich slot on either side all three attempts would end in NotImplemented, so they are
    // skipped.
    if (RICHCOMPARE(v->ob_type) == nullptr && RICHCOMPARE(w->ob_type) == nullptr)
        return 2;
    for (const auto &t : tries) {
        // A false answer (0) and an unhandled one (2) both move on to the next operation. If none
        // of the three is true, as with a NaN, the pair counts as not handled.
        switch (try_rich_compare_bool(v, w, t.op)) {
        case -1:
            return -2;
        case 1:
            return t.outcome;
        }
    }
    return 2;
}

// A three-way outcome through the three-way slots: -1, 0, 1; -2 error; 2
// not handled.
static int try_3way_compare(UmObject *v, UmObject *w) {
    // Classic instances answer in this function's own code, 2 for "not handled" included, so the
    // result must not go through adjust_tp_compare, which would turn that 2 into 1.
    if (UmInstance_Check(v))
        return (*v->ob_type->tp_compare)(v, w);
    // The slot of w gets the operands in their original order, so its answer needs no change of
    // sign.
    if (UmInstance_Check(w))
        return (*w->ob_type->tp_compare)(v, w);

    cmpfunc f = v->ob_type->tp_compare;
    // Two different types that share one compare function can be compared by it directly, without
    // coercion.
    if (f != nullptr && f == w->ob_type->tp_compare)
        return adjust_tp_compare((*f)(v, w));

    if (f == _UmObject_SlotCompare || w->ob_type->tp_compare == _UmObject_SlotCompare)
        return _UmObject_SlotCompare(v, w);

    // Success replaces the local v and w by new references, so each path after a zero result must
    // release both. The caller's own pointers are not affected.
    int c = UmNumber_CoerceEx(&v, &w);
    if (c < 0)
        return -2;
    if (c > 0)
        return 2;
    // v and w now hold new references of a common type.
    if ((f = v->ob_type->tp_compare) != nullptr) {
        c = (*f)(v, w);
        Um_DECREF(v);
        Um_DECREF(w);
        return adjust_tp_compare(c);
    }
    if ((f = w->ob_type->tp_compare) != nullptr) {
        c = (*f)(w, v);
        Um_DECREF(v);
        Um_DECREF(w);
        c = adjust_tp_compare(c);
        // The operands were passed in reverse, so the sign is turned: 1 becomes -1. An error (-2)
        // is kept, since negating it would give 2, which means "not handled".
        return c >= -1 ? -c : c;
    }
    Um_DECREF(v);
    Um_DECREF(w);
    return 2;
}

// The last resort: an arbitrary but consistent order; -2 on error.
static int default_3way_compare(UmObject *v, UmObject *w) {
    if (v->ob_type == w->ob_type) {
        // Addresses are compared as integers because C++ does not define an order for pointers to
        // unrelated objects. The order holds while both objects live but can differ from run to
        // run.
        uintptr_t vv = (uintptr_t)v, ww = (uintptr_t)w;
        return vv < ww ? -1 : vv > ww ? 1 : 0;
    }
    if (UmUnicode_Check(v) || UmUnicode_Check(w)) {
        int c = UmUnicode_Compare(v, w);
        if (!UmErr_Occurred())
            return c;
        // A TypeError means that the other operand cannot be compared as unicode, and the order by
        // type name below takes over. Any other exception is a real error.
        if (!UmErr_ExceptionMatches(UmExc_TypeError))
            return -2;
        UmErr_Clear();
    }
    // None sorts before an object of any other type, numbers included. The None-with-None case was
    // settled by the same-type branch above.
    if (v == Um_None)
        return -1;
    if (w == Um_None)
        return 1;
    // Numbers count as having the empty name, so they come first.
    const char *vname = UmNumber_Check(v) ? "" : v->ob_type->tp_name;
    const char *wname = UmNumber_Check(w) ? "" : w->ob_type->tp_name;
    int c = strcmp(vname, wname);
    if (c < 0)
        return -1;
    if (c > 0)
        return 1;
    // Two types of the same name, or two number types, are told apart by address. The types are
    // known to differ here, so the result is never 0 and unequal types cannot appear equal.
    return (uintptr_t)v->ob_type < (uintptr_t)w->ob_type ? -1 : 1;
}

static int do_cmp(UmObject *v, UmObject *w) {
    cmpfunc f;
    if (v->ob_type == w->ob_type && (f = v->ob_type->tp_compare) != nullptr) {
        int c = (*f)(v, w);
        // Outside classic instances the answer of a shared tp_compare is final, and the rich slots
        // are not asked.
        if (!UmInstance_Check(v))
            return adjust_tp_compare(c);
        // A classic instance that does not handle the pair says 2.
        if (c != 2)
            return c;
    }
    // From the most specific method to the most general; each passes the pair on by returning 2.
    // The test for less than 2 also stops at -2, so an error ends the search.
    int c = try_rich_to_3way_compare(v, w);
    if (c < 2)
        return c;
    c = try_3way_compare(v, w);
    if (c < 2)
        return c;
    return default_3way_compare(v, w);
}

extern "C" int UmObject_Compare(UmObject *v, UmObject *w) {
    if (v == nullptr || w == nullptr) {
        _UmErr_BadInternalCallAt(kCompareLine);
        return -1;
    }
    // The same object is equal to itself without asking any slot, so even a type whose comparison
    // would fail or disagree gives 0 here.
    if (v == w)
        return 0;
    if (enter_recursion(" in cmp"))
        return -1;
    int result = do_cmp(v, w);
    leave_recursion();
    // The internal error code -2 becomes -1, which is also the answer for "less". A caller must
    // look at UmErr_Occurred to tell them apart.
    return result < 0 ? -1 : result;
}

static UmObject *convert_3way_to_object(int op, int c) {
    // The three-way result stands in for v and 0 for w: with c = -1, Um_LT and Um_LE give true and
    // Um_GE gives false.
    UmObject *result = _UmCompare_Ordered(op, c, 0) ? Um_True : Um_False;
    Um_INCREF(result);
    return result;
}

static UmObject *try_3way_to_rich_compare(UmObject *v, UmObject *w, int op) {
    int c = try_3way_compare(v, w);
    if (c >= 2)
        c = default_3way_compare(v, w);
    // Just -2 and below mean an error at this point; -1 is the ordinary answer "less" and goes on
    // to be converted.
    if (c <= -2)
        return nullptr;
    return convert_3way_to_object(op, c);
}

extern "C" UmObject *UmObject_RichCompare(UmObject *v, UmObject *w, int op) {
    // op later serves as an index into _Um_SwappedOp, so a value outside the six codes must be
    // stopped here.
    if (v == nullptr || w == nullptr || op < Um_LT || op > Um_GE) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // After this succeeds, every path must leave through the done label, where the depth is
    // lowered again.
    if (enter_recursion(" in cmp"))
        return nullptr;

    UmObject *res;
    // The common case: both operands of one type that is not the classic
    // instance type.
    if (v->ob_type == w->ob_type && !UmInstance_Check(v)) {
        richcmpfunc frich = RICHCOMPARE(v->ob_type);
        if (frich != nullptr) {
            res = (*frich)(v, w, op);
            if (res != Um_NotImplemented)
                goto done;
            Um_DECREF(res);
        }
        // Reached when there is no rich slot or it declined. An answer from tp_compare is final;
        // without that slot the general route below starts over and may ask the rich slot again.
        cmpfunc fcmp = v->ob_type->tp_compare;
        if (fcmp != nullptr) {
            int c = adjust_tp_compare((*fcmp)(v, w));
            res = c == -2 ? nullptr : convert_3way_to_object(op, c);
            goto done;
        }
    }

    res = try_rich_compare(v, w, op);
    if (res != Um_NotImplemented)
        goto done;
    Um_DECREF(res);
    res = try_3way_to_rich_compare(v, w, op);
done:
    leave_recursion();
    return res;
}

extern "C" int UmObject_RichCompareBool(UmObject *v, UmObject *w, int op) {
    // Identity implies equality, which containers rely on.
    if (v == w && v != nullptr) {
        // The shortcut covers equality and inequality alone; an ordering such as Um_LE still asks
        // the slots. A NaN object thus equals itself here, although UmObject_RichCompare on the
        // same pair may say otherwise.
        if (op == Um_EQ)
            return 1;
        if (op == Um_NE)
            return 0;
    }
    UmObject *res = UmObject_RichCompare(v, w, op);
    if (res == nullptr)
        return -1;
    // The shared bool objects are told apart by identity. Other result types, which a rich slot is
    // free to return, need a truth test, and its -1 for an error is passed on.
    int ok = UmBool_Check(res) ? res == Um_True : UmObject_IsTrue(res);
    Um_DECREF(res);
    return ok;
}

// ---------------------------------------------------------------------------
// Hashing.

extern "C" long _UmObject_HashDouble(double v) {
    double intpart, fractpart;
    int expo;

    // The platform turns a NaN into the integer indefinite value, which
    // makes the sum below 0; say so without the undefined conversion.
    if (isnan(v))
        return 0;
    fractpart = modf(v, &intpart);
    if (fractpart == 0.0) {
        // Whole values within the long range hash to themselves further down, so 3.0 and 3 share a
        // hash. -2147483648.0 also takes this branch, because its negation exceeds the limit.
        if (intpart > 2147483647.0 || -intpart > 2147483647.0) {
            // Too large for a long: hash it like the equal long integer.
            if (intpart == intpart * 0.5 && intpart != 0.0)
                intpart = intpart < 0.0 ? -271828.0 : 314159.0;
            // An infinity was replaced by a fixed whole number just above, as halving leaves it
            // unchanged and no long integer can hold it. Other large values go through the long
            // integer so that equal numbers of both types hash alike.
            UmObject *plong = UmLong_FromDouble(intpart);
            if (plong == nullptr)
                return -1;
            long x = UmObject_Hash(plong);
            Um_DECREF(plong);
            return x;
        }
        long x = (long)intpart;
        // -1 is reserved for errors, so -1.0 hashes to -2, as the value -2.0 does.
        return x == -1 ? -2 : x;
    }
    // The fraction lies between 0.5 and 1 in size. Its first 31 bits go to hipart and the next 31
    // to the rest, and the exponent is mixed in above bit 15. For 1.5 that is 0.75 with exponent
    // 1: 1610612736 + 0 + 32768 = 1610645504.
    v = frexp(v, &expo);
    v *= 2147483648.0;
    long hipart = (long)v;
    v = (v - (double)hipart) * 2147483648.0;
    // Added as unsigned numbers, where wrapping round is defined; negative parts and large sums
    // would overflow a signed type.
    uint32_t x = (uint32_t)hipart + (uint32_t)(long)v + ((uint32_t)expo << 15);
    long h = (long)x;
    return h == -1 ? -2 : h;
}

extern "C" long _Um_HashDouble(double v) { return _UmObject_HashDouble(v); }

// The address hash of objects without a hash of their own.
extern "C" long _Um_HashPointer(void *p) {
    long x = (long)(uintptr_t)p;
    return x == -1 ? -2 : x;
}

extern "C" long UmObject_Hash(UmObject *v) {
    if (v == nullptr)
        return null_error();
    UmTypeObject *tp = v->ob_type;
    if (tp->tp_hash != nullptr)
        return (*tp->tp_hash)(v);
    // Hashing by address is sound just for types compared by identity, so both comparison slots
    // must be absent.
    if (tp->tp_compare == nullptr && RICHCOMPARE(tp) == nullptr)
        return _Um_HashPointer(v);
    // Equal objects must hash alike; without a hash slot we cannot promise it.
    UmErr_SetString(UmExc_TypeError, "unhashable type");
    return -1;
}

// ---------------------------------------------------------------------------
// Attributes.

extern "C" UmObject *UmObject_GetAttrString(UmObject *v, const char *name) {
    if (v == nullptr || name == nullptr) {
        null_error();
        return nullptr;
    }
    // The slot taking a C string is preferred here because it needs no str object.
    // UmObject_GetAttr asks in the opposite order, so a type that fills both slots should make
    // them agree.
    if (v->ob_type->tp_getattr != nullptr)
        return (*v->ob_type->tp_getattr)(v, const_cast<char *>(name));
    UmObject *w = UmString_InternFromString(name);
    if (w == nullptr)
        return nullptr;
    UmObject *res = UmObject_GetAttr(v, w);
    Um_DECREF(w);
    return res;
}

extern "C" int UmObject_HasAttrString(UmObject *v, const char *name) {
    UmObject *res = UmObject_GetAttrString(v, name);
    if (res != nullptr) {
        Um_DECREF(res);
        return 1;
    }
    // Any exception from the lookup is cleared, whatever its kind, so the answer is 0 or 1 and no
    // error reaches the caller.
    UmErr_Clear();
    return 0;
}

// A null w is passed on to the slots and means deletion, so it is not treated as a missing
// argument.
extern "C" int UmObject_SetAttrString(UmObject *v, const char *name, UmObject *w) {
    if (v == nullptr || name == nullptr)
        return null_error();
    if (v->ob_type->tp_setattr != nullptr)
        return (*v->ob_type->tp_setattr)(v, const_cast<char *>(name), w);
    UmObject *s = UmString_InternFromString(name);
    if (s == nullptr)
        return -1;
    int res = UmObject_SetAttr(v, s, w);
    Um_DECREF(s);
    return res;
}

extern "C" UmObject *UmObject_GetAttr(UmObject *v, UmObject *name) {
    if (v == nullptr || name == nullptr) {
        null_error();
        return nullptr;
    }
    UmTypeObject *tp = v->ob_type;
    if (!UmString_Check(name)) {
        if (!UmUnicode_Check(name)) {
            UmErr_SetString(UmExc_TypeError, "attribute name must be string");
            return nullptr;
        }
        // Borrowed: the unicode object caches its default-encoded form.
        name = _UmUnicode_AsDefaultEncodedString(name, nullptr);
        if (name == nullptr)
            return nullptr;
    }
    if (tp->tp_getattro != nullptr)
        return (*tp->tp_getattro)(v, name);
    if (tp->tp_getattr != nullptr)
        return (*tp->tp_getattr)(v, UmString_AS_STRING(name));
    UmErr_Format(UmExc_AttributeError, "'%.50s' object has no attribute '%.400s'", tp->tp_name,
                 UmString_AS_STRING(name));
    return nullptr;
}

extern "C" int UmObject_HasAttr(UmObject *v, UmObject *name) {
    UmObject *res = UmObject_GetAttr(v, name);
    if (res != nullptr) {
        Um_DECREF(res);
        return 1;
    }
    UmErr_Clear();
    return 0;
}

extern "C" int UmObject_SetAttr(UmObject *v, UmObject *name, UmObject *value) {
    if (v == nullptr || name == nullptr)
        return null_error();
    UmTypeObject *tp = v->ob_type;
    if (UmString_Check(name)) {
        // The name needs a reference of its own because interning may release it and put another
        // object in its place. The unicode branch gets a new reference from the encoding.
        Um_INCREF(name);
    } else if (UmUnicode_Check(name)) {
        name = UmUnicode_AsEncodedString(name, nullptr, nullptr);
        if (name == nullptr)
            return -1;
    } else {
        UmErr_SetString(UmExc_TypeError, "attribute name must be string");
        return -1;
    }
    // Interned names let dictionary lookups succeed by identity.
    UmString_InternInPlace(&name);
    // Takes over the reference after interning, when name has its final value, and releases it on
    // each of the returns below.
    UmRef owned(name);
    if (tp->tp_setattro != nullptr)
        return (*tp->tp_setattro)(v, name, value);
    if (tp->tp_setattr != nullptr)
        return (*tp->tp_setattr)(v, UmString_AS_STRING(name), value);
    // Neither kind of setter exists. The lookup slots decide the wording: a type without them has
    // no attributes at all, while one with them has attributes that can just be read.
    if (tp->tp_getattr == nullptr && tp->tp_getattro == nullptr)
        UmErr_Format(UmExc_TypeError, "'%.100s' object has no attributes (%s .%.100s)", tp->tp_name,
                     value == nullptr ? "del" : "assign to", UmString_AS_STRING(name));
    else
        UmErr_Format(UmExc_TypeError, "'%.100s' object has only read-only attributes (%s .%.100s)",
                     tp->tp_name, value == nullptr ? "del" : "assign to", UmString_AS_STRING(name));
    return -1;
}

// Address of the instance-dict slot at a (possibly negative) offset.
static inline UmObject **dict_slot(UmObject *obj, long dictoffset) {
    // A negative offset counts back from the end of a variable-size object. With basic size 24,
    // item size 4, ob_size 3 and offset -4, the size is (12 + 24 + 3) & ~3 = 36 and the slot lies
    // at byte 32.
    if (dictoffset < 0) {
        UmTypeObject *tp = obj->ob_type;
        int n = ((UmVarObject *)obj)->ob_size;
        // ob_size may be negative, as in long integers where it carries the sign, so the item
        // count is its magnitude. Widening before the negation keeps the smallest int from
        // overflowing.
        uint64_t items = n < 0 ? (uint64_t)0 - (uint64_t)(int64_t)n : (uint64_t)n;
        uint64_t size = (items * (uint64_t)(uint32_t)tp->tp_itemsize + (uint64_t)(uint32_t)tp->tp_basicsize + 3) &
                        ~(uint64_t)3;
        dictoffset += (long)size;
    }
    return (UmObject **)((char *)obj + dictoffset);
}

// Null means that the object has no place for a dictionary. A non-null result may still point to a
// null slot, when the dictionary has not been made yet.
extern "C" UmObject **_UmObject_GetDictPtr(UmObject *obj) {
    UmTypeObject *tp = obj->ob_type;
    if (!UmType_HasFeature(tp, UM_TPFLAGS_HAVE_CLASS))
        return nullptr;
    long dictoffset = tp->tp_dictoffset;
    if (dictoffset == 0)
        return nullptr;
    return dict_slot(obj, dictoffset);
}

extern "C" UmObject *UmObject_SelfIter(UmObject *obj) {
    Um_INCREF(obj);
    return obj;
}

// New str reference for an attribute name, or null with TypeError.
static UmObject *attr_name(UmObject *name) {
    if (UmString_Check(name)) {
        Um_INCREF(name);
        return name;
    }
    if (UmUnicode_Check(name))
        return UmUnicode_AsEncodedString(name, nullptr, nullptr);
    UmErr_SetString(UmExc_TypeError, "attribute name must be string");
    return nullptr;
}

// object.__getattribute__: a data descriptor of the type first, then the
// instance dict, then another descriptor or plain class attribute.
extern "C" UmObject *UmObject_GenericGetAttr(UmObject *obj, UmObject *name_in) {
    UmTypeObject *tp = obj->ob_type;
    UmRef name(attr_name(name_in));
    if (!name)
        return nullptr;
    // A type not yet prepared has no dictionary; preparing it here comes before tp_mro is read for
    // the walk below.
    if (tp->tp_dict == nullptr && UmType_Ready(tp) < 0)
        return nullptr;

    // The MRO walk of the type lookup, written out: classic classes in the
    // order contribute their class dict.
    UmObject *descr = nullptr;
    UmObject *mro = tp->tp_mro;
    if (mro != nullptr) {
        int n = UmTuple_GET_SIZE(mro);
        for (int i = 0; i < n; i++) {
            UmObject *base = UmTuple_GET_ITEM(mro, i);
            UmObject *dict = _UmType_MroEntryDict(base);
            if (dict == nullptr)
                continue;
            // The result is borrowed and the walk stops at the first hit, so a name in a derived
            // class hides the same name in its bases.
            descr = UmDict_GetItem(dict, name.get());
            if (descr != nullptr)
                break;
        }
    }
    // Keeps the class attribute alive during the calls that follow, since they can run code that
    // removes it from its class.
    UmRef d = UmRef::borrow(descr);

    descrgetfunc f = nullptr;
    if (descr != nullptr && UmType_HasFeature(descr->ob_type, UM_TPFLAGS_HAVE_CLASS)) {
        f = descr->ob_type->tp_descr_get;
        // A descriptor with both a getter and a setter wins over the instance dictionary. One with
        // a getter alone, such as a function, is remembered in f and used after the dictionary had
        // its chance.
        if (f != nullptr && descr->ob_type->tp_descr_set != nullptr)
            return (*f)(descr, obj, (UmObject *)obj->ob_type);
    }

    if (tp->tp_dictoffset != 0) {
        UmObject *dict = *dict_slot(obj, tp->tp_dictoffset);
        if (dict != nullptr && UmDict_Check(dict)) {
            UmObject *res = UmDict_GetItem(dict, name.get());
            if (res != nullptr) {
                Um_INCREF(res);
                return res;
            }
        }
    }

    if (f != nullptr)
        return (*f)(descr, obj, (UmObject *)obj->ob_type);
    // A plain class attribute is returned as it is; release hands the reference held by d to the
    // caller.
    if (descr != nullptr)
        return d.release();
    UmErr_Format(UmExc_AttributeError, "'%.50s' object has no attribute '%.400s'", tp->tp_name,
                 UmString_AS_STRING(name.get()));
    return nullptr;
}

// object.__setattr__ (value null deletes): a data descriptor of the type,
// else the instance dict, made on the first store.
extern "C" int UmObject_GenericSetAttr(UmObject *obj, UmObject *name_in, UmObject *value) {
    UmTypeObject *tp = obj->ob_type;
    UmRef name(attr_name(name_in));
    if (!name)
        return -1;
    if (tp->tp_dict == nullptr && UmType_Ready(tp) < 0)
        return -1;

    // Held while its setter runs: the setter may remove it from the type.
    UmRef descr = UmRef::borrow(_UmType_Lookup(tp, name.get()));
    if (descr && UmType_HasFeature(descr->ob_type, UM_TPFLAGS_HAVE_CLASS)) {
        descrsetfunc f = descr->ob_type->tp_descr_set;
        // A setter is enough to take over the store or the deletion; no getter is needed, and the
        // instance dictionary is then left alone.
        if (f != nullptr)
            return (*f)(descr.get(), obj, value);
    }

    UmObject **dictptr = _UmObject_GetDictPtr(obj);
    if (dictptr != nullptr) {
        UmObject *dict = *dictptr;
        // A deletion does not create the dictionary. With none present it falls through to the
        // messages at the end.
        if (dict == nullptr && value != nullptr) {
            dict = UmDict_New();
            if (dict == nullptr)
                return -1;
            *dictptr = dict;
        }
        if (dict != nullptr) {
            int res = value == nullptr ? UmDict_DelItem(dict, name.get())
                                       : UmDict_SetItem(dict, name.get(), value);
            // Deleting a missing name gives a KeyError from the dictionary, which is turned into
            // the AttributeError that users of attributes expect.
            if (res < 0 && UmErr_ExceptionMatches(UmExc_KeyError))
                UmErr_SetObject(UmExc_AttributeError, name.get());
            return res;
        }
    }

    // No dictionary could take the change. If the name exists on the type it is called read-only;
    // otherwise it is called missing.
    if (!descr)
        UmErr_Format(UmExc_AttributeError, "'%.50s' object has no attribute '%.400s'", tp->tp_name,
                     UmString_AS_STRING(name.get()));
    else
        UmErr_Format(UmExc_AttributeError, "'%.50s' object attribute '%.400s' is read-only",
                     tp->tp_name, UmString_AS_STRING(name.get()));
    return -1;
}

// ---------------------------------------------------------------------------
// Truth, coercion, callability.

extern "C" int UmObject_IsTrue(UmObject *v) {
    // The shared objects are recognised by address alone, which also makes it possible to test for
    // null after them.
    if (v == Um_True)
        return 1;
    if (v == Um_False || v == Um_None)
        return 0;
    if (v == nullptr)
        return null_error();
    UmTypeObject *tp = v->ob_type;
    int res;
    // The first slot present decides: the truth slot, then the mapping length, then the sequence
    // length. An object with none of them is true.
    if (tp->tp_as_number != nullptr && tp->tp_as_number->nb_nonzero != nullptr)
        res = (*tp->tp_as_number->nb_nonzero)(v);
    else if (tp->tp_as_mapping != nullptr && tp->tp_as_mapping->mp_length != nullptr)
        res = (*tp->tp_as_mapping->mp_length)(v);
    else if (tp->tp_as_sequence != nullptr && tp->tp_as_sequence->sq_length != nullptr)
        res = (*tp->tp_as_sequence->sq_length)(v);
    else
        return 1;
    // A length of 5 becomes 1, 0 stays 0, and a negative result passes through as the error.
    return res > 0 ? 1 : res;
}

extern "C" int UmObject_Not(UmObject *v) {
    int res = UmObject_IsTrue(v);
    if (res < 0)
        return res;
    return res == 0;
}

// 0: both replaced by new references of a common type; 1: cannot coerce;
// -1: error.
extern "C" int UmNumber_CoerceEx(UmObject **pv, UmObject **pw) {
    UmObject *v = *pv;
    UmObject *w = *pw;
    // Operands of one type need no conversion unless the type asks to check them itself. The
    // references are taken so that callers can release both in the same way after any zero result.
    if (v->ob_type == w->ob_type && !UmType_HasFeature(v->ob_type, UM_TPFLAGS_CHECKTYPES)) {
        Um_INCREF(v);
        Um_INCREF(w);
        return 0;
    }
    int res;
    if (v->ob_type->tp_as_number != nullptr && v->ob_type->tp_as_number->nb_coerce != nullptr) {
        res = (*v->ob_type->tp_as_number->nb_coerce)(pv, pw);
        if (res <= 0)
            return res;
    }
    if (w->ob_type->tp_as_number != nullptr && w->ob_type->tp_as_number->nb_coerce != nullptr) {
        // The pointers are swapped because a coerce slot expects its own operand first. The
        // results still land in the caller's variables for v and w, so the operand order is kept.
        res = (*w->ob_type->tp_as_number->nb_coerce)(pw, pv);
        if (res <= 0)
            return res;
    }
    return 1;
}

extern "C" int UmNumber_Coerce(UmObject **pv, UmObject **pw) {
    int err = UmNumber_CoerceEx(pv, pw);
    if (err <= 0)
        return err;
    UmErr_SetString(UmExc_TypeError, "number coercion failed");
    return -1;
}

extern "C" int UmObject_IsCallable(UmObject *x) {
    if (x == nullptr)
        return 0;
    // All classic instances share one type, so its call slot says nothing about a particular
    // object; the attribute has to be looked up.
    if (UmInstance_Check(x)) {
        UmObject *call = UmObject_GetAttrString(x, "__call__");
        if (call == nullptr) {
            UmErr_Clear();
            return 0;
        }
        Um_DECREF(call);
        return 1;
    }
    return x->ob_type->tp_call != nullptr;
}

// ---------------------------------------------------------------------------
// dir().

// Merges the names of a class and, depth first, of its bases into dict.
static int merge_class_dict(UmObject *dict, UmObject *aclass) {
    UmObject *classdict = UmObject_GetAttrString(aclass, "__dict__");
    if (classdict == nullptr) {
        // An object without "__dict__" contributes no names but its bases are still visited. A
        // failure while merging a dictionary that was found is a real error.
        UmErr_Clear();
    } else {
        int status = UmDict_Update(dict, classdict);
        Um_DECREF(classdict);
        if (status < 0)
            return -1;
    }

    UmRef bases(UmObject_GetAttrString(aclass, "__bases__"));
    if (!bases) {
        UmErr_Clear();
        return 0;
    }
    int n = UmSequence_Size(bases.get());
    if (n < 0) {
        UmErr_Clear();
        return 0;
    }
    // Bases come from attributes and may form a cycle; keep the walk within
    // the recursion limit.
    if (enter_recursion(" while getting the names of a class"))
        return -1;
    int status = 0;
    // The loop stops at the first failure, yet control still reaches leave_recursion. A base
    // visited later may overwrite values in dict, which does no harm because dir() uses just the
    // keys.
    for (int i = 0; i < n && status == 0; i++) {
        UmRef base(UmSequence_GetItem(bases.get(), i));
        status = base ? merge_class_dict(dict, base.get()) : -1;
    }
    leave_recursion();
    return status;
}

// Adds each str item of obj's list attribute attrname as a key of dict.
static int merge_list_attr(UmObject *dict, UmObject *obj, const char *attrname) {
    UmRef list(UmObject_GetAttrString(obj, attrname));
    if (!list) {
        UmErr_Clear();
        return 0;
    }
    if (!UmList_Check(list.get()))
        return 0;
    // The size is read again on each turn because storing into the dictionary can run code that
    // changes the list. Items that are not str are passed over.
    for (int i = 0; i < UmList_GET_SIZE(list.get()); ++i) {
        UmObject *item = UmList_GET_ITEM(list.get(), i);
        if (UmString_Check(item) && UmDict_SetItem(dict, item, Um_None) < 0)
            return -1;
    }
    return 0;
}

extern "C" UmObject *UmObject_Dir(UmObject *arg) {
    UmRef result;
    UmRef masterdict;

    if (arg == nullptr) {
        UmObject *locals = UmEval_GetLocals();
        if (locals == nullptr) {
            if (!UmErr_Occurred())
                UmErr_SetString(UmExc_SystemError, "dir(): no current frame");
            return nullptr;
        }
        // Locals may be a mapping other than a dictionary, so its keys are asked for through the
        // general protocol; the list check near the end guards against what that returns.
        result.reset(UmMapping_Keys(locals));
        if (!result)
            return nullptr;
    } else if (UmModule_Check(arg)) {
        // The module's dictionary is used without a copy, since nothing is merged into it and just
        // its keys are read.
        masterdict.reset(UmObject_GetAttrString(arg, "__dict__"));
        if (!masterdict)
            return nullptr;
        if (!UmDict_Check(masterdict.get())) {
            UmErr_SetString(UmExc_TypeError, "module.__dict__ is not a dictionary");
            return nullptr;
        }
    } else if (UmType_Check(arg) || UmClass_Check(arg)) {
        // A fresh dictionary collects the names, so a name found in several bases appears once and
        // no class dictionary is changed.
        masterdict.reset(UmDict_New());
        if (!masterdict || merge_class_dict(masterdict.get(), arg) < 0)
            return nullptr;
    } else {
        UmObject *d = UmObject_GetAttrString(arg, "__dict__");
        if (d == nullptr) {
            UmErr_Clear();
            masterdict.reset(UmDict_New());
        } else if (!UmDict_Check(d)) {
            Um_DECREF(d);
            masterdict.reset(UmDict_New());
        } else {
            // A copy: the names of __members__ and the class go in too.
            masterdict.reset(UmDict_Copy(d));
            Um_DECREF(d);
        }
        if (!masterdict)
            return nullptr;
        if (merge_list_attr(masterdict.get(), arg, "__members__") < 0 ||
            merge_list_attr(masterdict.get(), arg, "__methods__") < 0)
            return nullptr;
        // The class is found through the attribute, which an object may supply itself; when the
        // lookup fails, its names are left out.
        UmObject *itsclass = UmObject_GetAttrString(arg, "__class__");
        if (itsclass == nullptr) {
            UmErr_Clear();
        } else {
            int status = merge_class_dict(masterdict.get(), itsclass);
            Um_DECREF(itsclass);
            if (status < 0)
                return nullptr;
        }
    }

    // Empty just for the call without an argument, where result already holds the keys.
    if (masterdict) {
        result.reset(UmDict_Keys(masterdict.get()));
        if (!result)
            return nullptr;
    }
    if (!UmList_Check(result.get())) {
        UmErr_SetString(UmExc_TypeError, "Expected keys() to be a list.");
        return nullptr;
    }
    if (UmList_Sort(result.get()) != 0)
        return nullptr;
    return result.release();
}

// ---------------------------------------------------------------------------
// The repr guard: the objects whose repr is being computed in this thread,
// kept in the thread dict under "Um_Repr".

#define KEY "Um_Repr"

// Returns 1 if obj is already being printed, 0 if the caller may go on, and -1 on error. For a
// list that contains itself the outer call gets 0 and the inner one 1, which tells the caller to
// write a short form. Um_ReprLeave belongs after a 0.
extern "C" int Um_ReprEnter(UmObject *obj) {
    UmObject *dict = UmThreadState_GetDict();
    if (dict == nullptr)
        return 0;
    UmObject *list = UmDict_GetItemString(dict, KEY);
    if (list == nullptr) {
        list = UmList_New(0);
        if (list == nullptr)
            return -1;
        int err = UmDict_SetItemString(dict, KEY, list);
        // The thread dictionary holds its own reference once the store succeeds, so list stays
        // valid as a borrowed pointer. After a failed store it must not be used any more.
        Um_DECREF(list);
        if (err < 0)
            return -1;
    }
    if (!UmList_Check(list))
        return 0;
    int i = UmList_GET_SIZE(list);
    while (--i >= 0) {
        // Compared by identity: equality could call back into the very objects being printed, and
        // equal but separate objects are no cycle.
        if (UmList_GET_ITEM(list, i) == obj)
            return 1;
    }
    if (UmList_Append(list, obj) < 0)
        return -1;
    return 0;
}

extern "C" void Um_ReprLeave(UmObject *obj) {
    UmObject *dict = UmThreadState_GetDict();
    if (dict == nullptr)
        return;
    UmObject *list = UmDict_GetItemString(dict, KEY);
    // Finding no list is no error, since Um_ReprEnter also returns 0 without recording anything.
    if (list == nullptr || !UmList_Check(list))
        return;
    int i = UmList_GET_SIZE(list);
    // Remove the last occurrence: the innermost entry of obj.
    while (--i >= 0) {
        if (UmList_GET_ITEM(list, i) == obj) {
            // Replacing the slice of one item by null deletes it and releases the reference taken
            // by the append.
            UmList_SetSlice(list, i, i + 1, nullptr);
            break;
        }
    }
}

#undef KEY

// ---------------------------------------------------------------------------
// Start-up.

extern "C" void _Um_ReadyTypes(void) {
    // The type of types is prepared first because the other static types name it as their ob_type.
    // A failure at any step is fatal, as the interpreter cannot run without these types.
    if (UmType_Ready(&UmType_Type) < 0)
        Um_FatalError("Can't initialize 'type'");
    if (UmType_Ready(&_UmWeakref_RefType) < 0)
        Um_FatalError("Can't initialize 'weakref'");
    if (UmType_Ready(&UmBool_Type) < 0)
        Um_FatalError("Can't initialize 'bool'");
    if (UmType_Ready(&UmString_Type) < 0)
        Um_FatalError("Can't initialize 'str'");
    if (UmType_Ready(&UmList_Type) < 0)
        Um_FatalError("Can't initialize 'list'");
    if (UmType_Ready(&UmNone_Type) < 0)
        Um_FatalError("Can't initialize type(None)");
    if (UmType_Ready(&UmNotImplemented_Type) < 0)
        Um_FatalError("Can't initialize type(NotImplemented)");
}
