// The _testcapi module: self-tests of parts of the C-level interface that
// scripts cannot reach directly (integer conversions, argument-format
// units, dict iteration, list reversal, thread states), a function that
// raises any exception, and the small copyable extension type Copyable.
// A test returns None when it passes and raises _testcapi.error
// "test name: message" when it fails.
#include "Umbrix.h"
#include "ummodule.hpp"

#include <limits.h>
#include <stdint.h>

namespace {

// The self-tests build their own objects, run the calls under test and compare the results in C. A
// mismatch sets TestError, mostly through report_test_failure, whose null result a test can return
// directly. The integer tests share one template driven by a table of four conversion functions,
// and the thread test sends one callable through a helper that takes and gives back the
// interpreter lock. Copyable objects hold one reference to a wrapped object, and their copy
// methods build a new wrapper around the same object or around a deep copy. Setup stores
// copy.deepcopy and the type pointer of Copyable before the module is made, and the init hook
// creates TestError.
UmObject *TestError;
UmObject *deepcopy;  // copy.deepcopy, for Copyable.__deepcopy__

// The result is null in both branches, so a caller can write "return report_test_failure(...)" and
// set the error and leave in one step. The strings are formatted into a local buffer, so a caller
// may pass a message that lives on its own stack, as integer_round_trips does.
UmObject *report_test_failure(const char *test, const char *message) {
    char buffer[2048];
    // The longest accepted pair has 1998 characters. With the colon, the space and the terminating
    // zero that makes 2001 bytes, which fits the buffer of 2048, so an accepted message is not
    // cut.
    if (strlen(test) + strlen(message) >= 1999)
        UmErr_SetString(TestError, "internal error msg too large");
    else {
        UmOS_snprintf(buffer, sizeof buffer, "%s: %s", test, message);
        UmErr_SetString(TestError, buffer);
    }
    return nullptr;
}

// Raises exc with the argument tuple (0, 1, ..., n-1): n = 3 gives (0, 1, 2), and zero or a
// negative n gives an empty tuple. The null result is the success case too, since raising is the
// purpose.
UmObject *raise_exception(UmObject *, UmObject *args) {
    UmObject *exc;
    int n;
    if (!UmArg_ParseTuple(args, "Oi:raise_exception", &exc, &n))
        return nullptr;
    UmObject *value = UmTuple_New(n > 0 ? n : 0);
    if (value == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *v = UmInt_FromLong(i);
        if (v == nullptr) {
            // Dropping the tuple also drops the integers stored so far. The slots not yet filled
            // are still null at this point.
            Um_DECREF(value);
            return nullptr;
        }
        // The tuple takes over the reference to v, which is why v is not released in this loop.
        UmTuple_SET_ITEM(value, i, v);
    }
    UmErr_SetObject(exc, value);
    Um_DECREF(value);
    return nullptr;
}

UmObject *test_config(UmObject *, UmObject *) { Um_RETURN_NONE; }

UmObject *test_list_api(UmObject *, UmObject *) {
    // The list holds 0 to 29 before the reversal, so item i must be 29 - i afterwards: item 0 is
    // 29 and item 29 is 0. The items read back are borrowed from the list and need no release.
    const int n = 30;
    UmObject *list = UmList_New(n);
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++)
        UmList_SET_ITEM(list, i, UmInt_FromLong(i));
    UmList_Reverse(list);
    for (int i = 0; i < n; i++) {
        UmObject *item = UmList_GET_ITEM(list, i);
        if (UmInt_AS_LONG(item) != n - 1 - i) {
            Um_DECREF(list);
            UmErr_SetString(TestError, "test_list_api: reverse screwed up");
            return nullptr;
        }
    }
    Um_DECREF(list);
    Um_RETURN_NONE;
}

// Walks a dict of n items while replacing every value; 0 when the walk saw
// exactly n items, 1 when not, -1 with an error.
int dict_walk_replacing_values(int n) {
    UmObject *dict = UmDict_New();
    if (dict == nullptr)
        return -1;
    for (int i = 0; i < n; i++) {
        UmObject *k = UmInt_FromLong(i);
        // One object serves as key and value. The dict takes its own references, so k is released
        // below whether or not the store worked, and the null-tolerant release also covers a k
        // that was never made.
        int status = k == nullptr ? -1 : UmDict_SetItem(dict, k, k);
        Um_XDECREF(k);
        if (status < 0) {
            Um_DECREF(dict);
            return -1;
        }
    }
    int pos = 0, seen = 0;
    UmObject *key, *value;
    // Key and value are borrowed from the dict. The loop stores only under keys that are already
    // present, because adding a key could rebuild the table under the walk and make pos
    // meaningless.
    while (UmDict_Next(dict, &pos, &key, &value)) {
        seen++;
        // The old value is read before the store, which may release it. For n = 3 the values 0, 1,
        // 2 become 1, 2, 3 while the keys stay as they are.
        UmObject *bumped = UmInt_FromLong(UmInt_AS_LONG(value) + 1);
        if (bumped == nullptr || UmDict_SetItem(dict, key, bumped) < 0) {
            Um_XDECREF(bumped);
            Um_DECREF(dict);
            return -1;
        }
        Um_DECREF(bumped);
    }
    Um_DECREF(dict);
    // Counting exposes an item that was skipped as well as one that was met twice, unless the two
    // cancel out. The values themselves are not compared.
    return seen == n ? 0 : 1;
}

UmObject *test_dict_iteration(UmObject *, UmObject *) {
    // The sizes 0 to 199 take the dict from empty through several table sizes. With n = 0 the walk
    // must end at once without seeing an item.
    for (int n = 0; n < 200; n++) {
        int status = dict_walk_replacing_values(n);
        if (status < 0)
            return nullptr;
        if (status > 0) {
            UmErr_SetString(TestError, "test_dict_iteration: dict iteration went wrong ");
            return nullptr;
        }
    }
    Um_RETURN_NONE;
}

// The integer round trips for one width: the unsigned and signed
// conversion pair of that width.
template <typename U, typename S>
struct IntegerKind {
    // The four functions must belong to the same width. The "as" conversions report failure by -1
    // together with a pending error, so -1 alone may be a genuine value.
    UmObject *(*from_unsigned)(U);
    U (*as_unsigned)(UmObject *);
    UmObject *(*from_signed)(S);
    S (*as_signed)(UmObject *);
};

template <typename U, typename S>
UmObject *integer_round_trips(const char *test, const IntegerKind<U, S> &kind, int nbits,
                              const char *unsigned_name, const char *signed_name) {
    U base = 1;
    // The loop tries values around each power of two and their negatives, where carries and sign
    // changes happen. With 32 bits, i = 0 gives 0, 1, 2, 0xFFFFFFFE, 0xFFFFFFFF and 0, and i = 31
    // gives 0x7FFFFFFF, 0x80000000 and 0x80000001 among others. The last pass, i = nbits, runs
    // with base shifted out to 0.
    for (int i = 0; i <= nbits; i++) {
        U values[6] = {static_cast<U>(base - 1), base,         static_cast<U>(base + 1),
                       static_cast<U>(0 - base - 1), static_cast<U>(0 - base), static_cast<U>(0 - base + 1)};
        for (U uin : values) {
            UmObject *o = kind.from_unsigned(uin);
            if (o == nullptr)
                return report_test_failure(test, "unsigned unexpected null result");
            U uout = kind.as_unsigned(o);
            Um_DECREF(o);
            // The largest unsigned value has the same bits as -1 and is among the inputs, so the
            // pending error has to be asked for as well. The signed half below needs the same pair
            // of tests.
            if (uout == static_cast<U>(-1) && UmErr_Occurred())
                return report_test_failure(test, "unsigned unexpected -1 result");
            if (uout != uin)
                return report_test_failure(test, "unsigned output != input");
            // The same bit pattern is used again as a signed number, so 0xFFFFFFFE, for instance,
            // also tests -2 when the type has 32 bits.
            S sin = static_cast<S>(uin);
            o = kind.from_signed(sin);
            if (o == nullptr)
                return report_test_failure(test, "signed unexpected null result");
            S sout = kind.as_signed(o);
            Um_DECREF(o);
            if (sout == -1 && UmErr_Occurred())
                return report_test_failure(test, "signed unexpected -1 result");
            if (sout != sin)
                return report_test_failure(test, "signed output != input");
        }
        base = static_cast<U>(base << 1);
    }

    // Overflow must be detected: -1 and 2**N as unsigned, 2**(N-1) and
    // -2**(N-1)-1 as signed.
    char text[128];
    UmObject *one = UmLong_FromLong(1);
    if (one == nullptr)
        return report_test_failure(test, "unexpected NULL from UmLong_FromLong");
    UmObject *x = UmNumber_Negative(one);
    if (x == nullptr) {
        Um_DECREF(one);
        return report_test_failure(test, "unexpected NULL from UmNumber_Negative");
    }
    // The converted value is ignored from here on; what counts is whether an error is pending.
    // That is why each expected error is cleared before the next attempt: a leftover one would
    // make the next check pass without a new complaint.
    kind.as_unsigned(x);
    Um_DECREF(x);
    if (!UmErr_Occurred()) {
        Um_DECREF(one);
        UmOS_snprintf(text, sizeof text, "%s(-1) didn't complain", unsigned_name);
        return report_test_failure(test, text);
    }
    UmErr_Clear();
    UmObject *shift = UmInt_FromLong(nbits);
    // "one" is the number being shifted here, the shift count for half and the subtrahend for
    // below. It is therefore kept until the subtraction, and the failure exits before that point
    // release it.
    UmObject *big = shift == nullptr ? nullptr : UmNumber_Lshift(one, shift);
    Um_XDECREF(shift);
    if (big == nullptr) {
        Um_DECREF(one);
        return report_test_failure(test, "unexpected NULL from UmNumber_Lshift");
    }
    kind.as_unsigned(big);
    if (!UmErr_Occurred()) {
        Um_DECREF(big);
        Um_DECREF(one);
        UmOS_snprintf(text, sizeof text, "%s(2**NBITS) didn't complain", unsigned_name);
        return report_test_failure(test, text);
    }
    UmErr_Clear();
    // Shifting 2**N right by one gives 2**(N-1), the first value above the signed range. For 32
    // bits this is 2147483648, and the last value tried, -2147483648 - 1 = -2147483649, is the
    // first one below it.
    UmObject *half = UmNumber_Rshift(big, one);
    Um_DECREF(big);
    if (half == nullptr) {
        Um_DECREF(one);
        return report_test_failure(test, "unexpected NULL from UmNumber_Rshift");
    }
    kind.as_signed(half);
    if (!UmErr_Occurred()) {
        Um_DECREF(half);
        Um_DECREF(one);
        UmOS_snprintf(text, sizeof text, "%s(2**(NBITS-1)) didn't complain", signed_name);
        return report_test_failure(test, text);
    }
    UmErr_Clear();
    UmObject *negative = UmNumber_Negative(half);
    Um_DECREF(half);
    if (negative == nullptr) {
        Um_DECREF(one);
        return report_test_failure(test, "unexpected NULL from UmNumber_Negative");
    }
    UmObject *below = UmNumber_Subtract(negative, one);
    Um_DECREF(negative);
    Um_DECREF(one);
    if (below == nullptr)
        return report_test_failure(test, "unexpected NULL from UmNumber_Subtract");
    kind.as_signed(below);
    Um_DECREF(below);
    if (!UmErr_Occurred()) {
        UmOS_snprintf(text, sizeof text, "%s(-2**(NBITS-1)-1) didn't complain", signed_name);
        return report_test_failure(test, text);
    }
    UmErr_Clear();
    Um_RETURN_NONE;
}

UmObject *test_long_api(UmObject *, UmObject *) {
    static const IntegerKind<unsigned long, long> kind = {UmLong_FromUnsignedLong, UmLong_AsUnsignedLong,
                                                          UmLong_FromLong, UmLong_AsLong};
    // The bit count must equal the width of the C type in the table. If it were smaller than the
    // real width, 2**nbits would convert without an error and the overflow half would report a
    // failure.
    return integer_round_trips("test_long_api", kind, 32, "UmLong_AsUnsignedLong", "UmLong_AsLong");
}

UmObject *test_longlong_api(UmObject *, UmObject *) {
    static const IntegerKind<unsigned long long, long long> kind = {
        UmLong_FromUnsignedLongLong, UmLong_AsUnsignedLongLong, UmLong_FromLongLong, UmLong_AsLongLong};
    return integer_round_trips("test_longlong_api", kind, 64, "UmLong_AsUnsignedLongLong",
                               "UmLong_AsLongLong");
}

UmObject *test_long_numbits(UmObject *, UmObject *) {
    static const struct {
        long value;
        size_t nbits;
        int sign;
    } cases[] = {{0, 0, 0},          {1, 1, 1},         {-1, 1, -1},        {2, 2, 1},
                 {-2, 2, -1},        {3, 2, 1},         {-3, 2, -1},        {4, 3, 1},
                 {-4, 3, -1},        {32767, 15, 1},    {-32767, 15, -1},   {65535, 16, 1},
                 {-65535, 16, -1},   {268435455, 28, 1}, {-268435455, 28, -1}};
    for (const auto &c : cases) {
        UmObject *o = UmLong_FromLong(c.value);
        if (o == nullptr)
            return nullptr;
        // Both properties are read before the object is released, and compared only afterwards, so
        // the failure exits have nothing left to free.
        size_t nbits = _UmLong_NumBits(o);
        int sign = _UmLong_Sign(o);
        Um_DECREF(o);
        if (nbits != c.nbits)
            return report_test_failure("test_long_numbits", "wrong result for _UmLong_NumBits");
        if (sign != c.sign)
            return report_test_failure("test_long_numbits", "wrong result for _UmLong_Sign");
    }
    Um_RETURN_NONE;
}

// Parses a 1-tuple of `value` with `format` into *out; false with the
// parser's error.
template <typename T>
bool parse_one(UmObject *value, const char *format, T *out) {
    UmObject *tuple = UmTuple_Pack(1, value);
    if (tuple == nullptr)
        return false;
    bool ok = UmArg_ParseTuple(tuple, format, out) != 0;
    Um_DECREF(tuple);
    return ok;
}

UmObject *test_L_code(UmObject *, UmObject *) {
    // The same number is passed once as a long and once as an int, because the parser unit has to
    // accept both types. Either creation may fail, which the loop notices when it reaches that
    // entry.
    UmObject *values[2] = {UmLong_FromLong(42), UmInt_FromLong(42)};
    const char *messages[2] = {"L code returned wrong value for long 42", "L code returned wrong value for int 42"};
    // Here result is a borrowed marker: None means that nothing has failed yet, and null stops the
    // loop with the error already set. The reference that is returned is taken only at the end.
    UmObject *result = Um_None;
    for (int i = 0; i < 2 && result != nullptr; i++) {
        long long v = 0;
        if (values[i] == nullptr || !parse_one(values[i], "L:test_L_code", &v))
            result = nullptr;
        else if (v != 42)
            result = report_test_failure("test_L_code", messages[i]);
    }
    Um_XDECREF(values[0]);
    Um_XDECREF(values[1]);
    if (result == nullptr)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *test_k_code(UmObject *, UmObject *) {
    static const struct {
        const char *digits;
        unsigned long want;
        const char *k_message;
    } cases[] = {
        {"FFFFFFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFFul, "k code returned wrong value for long 0xFFF...FFF"},
        {"-FFFFFFFF000000000000000042", 0xFFFFFFBEul, "k code returned wrong value for long -0xFFF..000042"},
    };
    for (const auto &c : cases) {
        UmObject *number = UmLong_FromString(const_cast<char *>(c.digits), nullptr, 16);
        if (number == nullptr)
            return nullptr;
        // The mask function is tested directly first and then through the parser unit k, so a
        // failure tells which of the two layers went wrong.
        unsigned long masked = UmInt_AsUnsignedLongMask(number);
        if (masked != c.want) {
            Um_DECREF(number);
            return report_test_failure("test_k_code",
                                       "UmInt_AsUnsignedLongMask() returned wrong value for long 0xFFF...FFF");
        }
        unsigned long k = 0;
        bool parsed = parse_one(number, "k:test_k_code", &k);
        Um_DECREF(number);
        if (!parsed)
            return nullptr;
        if (k != c.want)
            return report_test_failure("test_k_code", c.k_message);
    }
    Um_RETURN_NONE;
}

UmObject *test_u_code(UmObject *, UmObject *) {
    UmObject *text = UmUnicode_Decode("test", 4, "ascii", nullptr);
    if (text == nullptr)
        return nullptr;
    UmObject *tuple = UmTuple_Pack(1, text);
    UmObject *result = nullptr;
    Um_UNICODE *units = nullptr;
    int length = -1;
    if (tuple != nullptr && UmArg_ParseTuple(tuple, "u:test_u_code", &units)) {
        // The unit must hand out the address of the string's own characters, not of a copy, so the
        // pointers are compared instead of the text. "text" has to stay alive until both
        // comparisons are done.
        if (units != UmUnicode_AS_UNICODE(text)) {
            report_test_failure("test_u_code", "u code returned wrong value for u'test'");
        } else if (UmArg_ParseTuple(tuple, "u#:test_u_code", &units, &length)) {
            if (units != UmUnicode_AS_UNICODE(text) || length != 4)
                report_test_failure("test_u_code", "u# code returned wrong values for u'test'");
            else
                result = Um_None;
        }
    }
    Um_XDECREF(tuple);
    Um_DECREF(text);
    // Until here result is either null or a borrowed None. The reference for the caller is taken
    // once, after the cleanup that both outcomes share.
    Um_XINCREF(result);
    return result;
}

// getargs_X(value): the unit X of the tuple parser, the result as a long.
UmObject *getargs_b(UmObject *, UmObject *args) {
    unsigned char v;
    // The variable is read only when the parser reports success, so it needs no starting value.
    // Values are returned as longs even for narrow units, which gives scripts one result type to
    // compare.
    return UmArg_ParseTuple(args, "b", &v) ? UmLong_FromUnsignedLong(v) : nullptr;
}
UmObject *getargs_B(UmObject *, UmObject *args) {
    unsigned char v;
    return UmArg_ParseTuple(args, "B", &v) ? UmLong_FromUnsignedLong(v) : nullptr;
}
UmObject *getargs_H(UmObject *, UmObject *args) {
    unsigned short v;
    return UmArg_ParseTuple(args, "H", &v) ? UmLong_FromUnsignedLong(v) : nullptr;
}
UmObject *getargs_I(UmObject *, UmObject *args) {
    unsigned int v;
    return UmArg_ParseTuple(args, "I", &v) ? UmLong_FromUnsignedLong(v) : nullptr;
}
UmObject *getargs_k(UmObject *, UmObject *args) {
    unsigned long v;
    return UmArg_ParseTuple(args, "k", &v) ? UmLong_FromUnsignedLong(v) : nullptr;
}
UmObject *getargs_i(UmObject *, UmObject *args) {
    int v;
    return UmArg_ParseTuple(args, "i", &v) ? UmLong_FromLong(v) : nullptr;
}
UmObject *getargs_l(UmObject *, UmObject *args) {
    long v;
    return UmArg_ParseTuple(args, "l", &v) ? UmLong_FromLong(v) : nullptr;
}
UmObject *getargs_L(UmObject *, UmObject *args) {
    long long v;
    // This unit and K need the long long constructors, since passing the value through a long
    // could cut it where long is narrower.
    return UmArg_ParseTuple(args, "L", &v) ? UmLong_FromLongLong(v) : nullptr;
}
UmObject *getargs_K(UmObject *, UmObject *args) {
    unsigned long long v;
    return UmArg_ParseTuple(args, "K", &v) ? UmLong_FromUnsignedLongLong(v) : nullptr;
}

// Takes a thread state and the interpreter lock for the calling thread,
// calls the callable and gives both back. Errors of the call are dropped.
void call_in_thread_state(UmObject *callable) {
    // The caller may or may not hold the interpreter lock: the test calls this in both situations
    // and also from new threads. The returned state records what the release has to restore, so
    // the two calls must stay paired.
    UmGILState_STATE state = UmThreadState_AutoEnsure();
    UmObject *result = UmObject_CallFunction(callable, "");
    // A pending error belongs to the thread state, so it is cleared before that state is given
    // back.
    if (result == nullptr)
        UmErr_Clear();
    Um_XDECREF(result);
    UmThreadState_AutoRelease(state);
}

// A started thread: the call, then the reference the starter took for it.
void thread_entry(void *callable) {
    UmObject *c = static_cast<UmObject *>(callable);
    call_in_thread_state(c);
    // The helper has already given the lock back, and changing a reference count needs it, so it
    // is taken a second time just for the release.
    UmGILState_STATE state = UmThreadState_AutoEnsure();
    Um_DECREF(c);
    UmThreadState_AutoRelease(state);
}

UmObject *test_thread_state(UmObject *, UmObject *args) {
    UmObject *callable;
    if (!UmArg_ParseTuple(args, "O:test_thread_state", &callable))
        return nullptr;
    // Each started thread holds the callable: it may still run when this
    // call returns.
    UmEval_InitThreads();
    // The reference is taken before the thread starts. Afterwards it would be too late, because
    // the new thread may finish and drop its reference at once.
    Um_INCREF(callable);
    UmThread_StartNewThread(thread_entry, callable);
    // The callable runs five times in total when both threads start: twice in new threads, once
    // here with the lock held and twice after the lock was given up. The function does not wait
    // for the threads.
    call_in_thread_state(callable);
    Um_BEGIN_ALLOW_THREADS
    call_in_thread_state(callable);
    // The lock must be back before the count is raised for the second thread, which is why the
    // unlocked region ends here and a new one begins below.
    Um_END_ALLOW_THREADS
    Um_INCREF(callable);
    Um_BEGIN_ALLOW_THREADS
    UmThread_StartNewThread(thread_entry, callable);
    call_in_thread_state(callable);
    Um_END_ALLOW_THREADS
    Um_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Copyable

struct CopyableObject {
    UmObject_HEAD
    UmObject *wrapped;
};

extern UmTypeObject Copyable_Type;

CopyableObject *C(UmObject *o) { return reinterpret_cast<CopyableObject *>(o); }

// Takes its own reference to wrapped, so a caller that owns one still has to drop it;
// copyable_deepcopy does this with the fresh deep copy.
UmObject *new_copyable(UmObject *wrapped) {
    CopyableObject *self = UmObject_New(CopyableObject, &Copyable_Type);
    if (self == nullptr)
        return nullptr;
    Um_INCREF(wrapped);
    self->wrapped = wrapped;
    return reinterpret_cast<UmObject *>(self);
}

UmObject *copyable_copy(UmObject *self, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":__copy__"))
        return nullptr;
    return new_copyable(C(self)->wrapped);
}

UmObject *copyable_deepcopy(UmObject *self, UmObject *args) {
    UmObject *memo;
    if (!UmArg_ParseTuple(args, "O:__deepcopy__", &memo))
        return nullptr;
    // The memo is passed on so that objects already copied in the same deepcopy run are reused and
    // cycles can end. The null closes the argument list.
    UmObject *copied = UmObject_CallFunctionObjArgs(deepcopy, C(self)->wrapped, memo, nullptr);
    if (copied == nullptr)
        return nullptr;
    UmObject *result = new_copyable(copied);
    Um_DECREF(copied);
    return result;
}

UmMethodDef copyable_methods[] = {
    {"__copy__", copyable_copy, METH_VARARGS, nullptr},
    {"__deepcopy__", copyable_deepcopy, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void copyable_dealloc(UmObject *self) {
    Um_DECREF(C(self)->wrapped);
    UmObject_Free(self);
}

UmObject *copyable_getattr(UmObject *self, char *name) {
    // The name "tag" is the wrapped object itself and is returned as a new reference. Other names
    // are looked up in the method table, where a miss sets the error.
    if (strcmp(name, "tag") == 0) {
        Um_INCREF(C(self)->wrapped);
        return C(self)->wrapped;
    }
    return Um_FindMethod(copyable_methods, self, name);
}

int copyable_setattr(UmObject *self, char *name, UmObject *value) {
    // A null value is how deletion arrives. It is refused because dealloc, repr and compare use
    // the wrapped object without testing for null.
    if (value == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "can't delete copyable attributes");
        return -1;
    }
    if (strcmp(name, "tag") != 0) {
        UmErr_SetString(UmExc_AttributeError, name);
        return -1;
    }
    Um_INCREF(value);
    Um_DECREF(C(self)->wrapped);
    C(self)->wrapped = value;
    return 0;
}

// Ordering and equality are those of the wrapped objects. Both operands are cast without a check,
// so the slot depends on being called with two Copyable objects.
int copyable_compare(UmObject *a, UmObject *b) { return UmObject_Compare(C(a)->wrapped, C(b)->wrapped); }

UmObject *copyable_repr(UmObject *self) {
    UmObject *inner = UmObject_Repr(C(self)->wrapped);
    if (inner == nullptr)
        return nullptr;
    // The characters of inner are borrowed by the formatting call, so inner is released only after
    // the result has been made.
    UmObject *result = UmString_FromFormat("<Copyable {%s} at %p>", UmString_AsString(inner),
                                           static_cast<void *>(self));
    Um_DECREF(inner);
    return result;
}

// The type pointer is missing here and is filled in by init_testcapi. There is no constructor slot
// either: scripts get instances through make_copyable or by copying one.
UmTypeObject Copyable_Type = {
    .ob_refcnt = 1,
    .tp_name = "Copyable",
    .tp_basicsize = sizeof(CopyableObject),
    .tp_dealloc = copyable_dealloc,
    .tp_getattr = copyable_getattr,
    .tp_setattr = copyable_setattr,
    .tp_compare = copyable_compare,
    .tp_repr = copyable_repr,
};

UmObject *make_copyable(UmObject *, UmObject *args) {
    UmObject *wrapped;
    if (!UmArg_ParseTuple(args, "O:Copyable", &wrapped))
        return nullptr;
    return new_copyable(wrapped);
}

UmMethodDef testcapi_methods[] = {
    {"raise_exception", raise_exception, METH_VARARGS, nullptr},
    {"test_config", test_config, METH_NOARGS, nullptr},
    {"test_list_api", test_list_api, METH_NOARGS, nullptr},
    {"test_dict_iteration", test_dict_iteration, METH_NOARGS, nullptr},
    {"test_long_api", test_long_api, METH_NOARGS, nullptr},
    {"test_long_numbits", test_long_numbits, METH_NOARGS, nullptr},
    {"test_k_code", test_k_code, METH_NOARGS, nullptr},
    {"getargs_b", getargs_b, METH_VARARGS, nullptr},
    {"getargs_B", getargs_B, METH_VARARGS, nullptr},
    {"getargs_H", getargs_H, METH_VARARGS, nullptr},
    {"getargs_I", getargs_I, METH_VARARGS, nullptr},
    {"getargs_k", getargs_k, METH_VARARGS, nullptr},
    {"getargs_i", getargs_i, METH_VARARGS, nullptr},
    {"getargs_l", getargs_l, METH_VARARGS, nullptr},
    {"getargs_L", getargs_L, METH_VARARGS, nullptr},
    {"getargs_K", getargs_K, METH_VARARGS, nullptr},
    {"test_longlong_api", test_longlong_api, METH_NOARGS, nullptr},
    {"test_L_code", test_L_code, METH_NOARGS, nullptr},
    {"test_u_code", test_u_code, METH_NOARGS, nullptr},
    {"_test_thread_state", test_thread_state, METH_VARARGS, nullptr},
    {"make_copyable", make_copyable, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Runs as the init hook of the module. UINT_MAX and ULONG_MAX are made as longs from unsigned
// values because they can exceed the range of a C long, which the int constructor takes.
int add_limits(UmObject *m) {
    if (UmModule_AddObject(m, "UCHAR_MAX", UmInt_FromLong(UCHAR_MAX)) < 0 ||
        UmModule_AddObject(m, "USHRT_MAX", UmInt_FromLong(USHRT_MAX)) < 0 ||
        UmModule_AddObject(m, "UINT_MAX", UmLong_FromUnsignedLong(UINT_MAX)) < 0 ||
        UmModule_AddObject(m, "ULONG_MAX", UmLong_FromUnsignedLong(ULONG_MAX)) < 0 ||
        UmModule_AddObject(m, "INT_MIN", UmInt_FromLong(INT_MIN)) < 0 ||
        UmModule_AddObject(m, "LONG_MIN", UmInt_FromLong(LONG_MIN)) < 0 ||
        UmModule_AddObject(m, "INT_MAX", UmInt_FromLong(INT_MAX)) < 0 ||
        UmModule_AddObject(m, "LONG_MAX", UmInt_FromLong(LONG_MAX)) < 0)
        return -1;
    // The exception type is made once and kept, so running the hook again adds the same type and
    // earlier except clauses still match.
    if (TestError == nullptr && (TestError = UmErr_NewException("_testcapi.error", nullptr, nullptr)) == nullptr)
        return -1;
    // Adding the object to the module gives one reference away. The extra one belongs to the
    // global TestError, which the tests use for as long as the process runs.
    Um_INCREF(TestError);
    return UmModule_AddObject(m, "error", TestError);
}

const UmModuleSpec testcapi_module = {
    .name = "_testcapi",
    .methods = testcapi_methods,
    .init = add_limits,
};

}  // namespace

// The copy module comes first: without it no module is made.
extern "C" void init_testcapi(void) {
    UmObject *copy = UmImport_ImportModule("copy");
    if (copy == nullptr)
        return;
    UmObject *f = UmObject_GetAttrString(copy, "deepcopy");
    Um_DECREF(copy);
    if (f == nullptr)
        return;
    // A repeated init replaces the function held from the previous run. The new one was fetched
    // first, so a failed lookup leaves the old one in place.
    Um_XDECREF(deepcopy);
    deepcopy = f;
    // Set before the module exists, because an object made by make_copyable needs a type with a
    // valid type of its own.
    Copyable_Type.ob_type = &UmType_Type;
    _UmModule_FromSpec(testcapi_module);
}
