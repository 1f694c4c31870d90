// The _random module: _random.Random, a Mersenne Twister generator
// (MT19937) with its own state, seeded from ints, longs, hashable objects
// or the clock. The generator steps and the two seeding routines follow
// the published reference code of the algorithm word for word, so that a
// seed gives the reference sequence.
#define UM_SOURCE_FILE "Modules/_randommodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <limits.h>
#include <stdint.h>
#include <time.h>

namespace {

constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpperMask = 0x80000000U;
constexpr uint32_t kLowerMask = 0x7fffffffU;

struct RandomObject {
    UmObject_HEAD
    uint32_t state[N];
    // The next state word to use; N or more: regenerate before the next draw.
    long index;
};

extern UmTypeObject Random_Type;

// One tempered 32-bit word, regenerating the state when it is used up.
uint32_t mt_next_word(RandomObject *self) {
    static const uint32_t mag01[2] = {0x0U, kMatrixA};
    uint32_t *mt = self->state;
    if (self->index >= N) {
        int kk;
        uint32_t y;
        for (kk = 0; kk < N - M; kk++) {
            y = (mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask);
            mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1U];
        }
        for (; kk < N - 1; kk++) {
            y = (mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask);
            mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1U];
        }
        y = (mt[N - 1] & kUpperMask) | (mt[0] & kLowerMask);
        mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
        self->index = 0;
    }
    uint32_t y = mt[self->index++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

void mt_seed_word(RandomObject *self, uint32_t s) {
    uint32_t *mt = self->state;
    mt[0] = s;
    for (int i = 1; i < N; i++)
        mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
    self->index = N;
}

void mt_seed_array(RandomObject *self, const uint32_t *key, size_t length) {
    uint32_t *mt = self->state;
    mt_seed_word(self, 19650218U);
    size_t i = 1, j = 0;
    for (size_t k = (N > length ? N : length); k; k--) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] +
                static_cast<uint32_t>(j);
        i++;
        j++;
        if (i >= N) {
            mt[0] = mt[N - 1];
            i = 1;
        }
        if (j >= length)
            j = 0;
    }
    for (size_t k = N - 1; k; k--) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) -
                static_cast<uint32_t>(i);
        i++;
        if (i >= N) {
            mt[0] = mt[N - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000U;
}

RandomObject *as_random(UmObject *op) { return reinterpret_cast<RandomObject *>(op); }

UmObject *random_random(UmObject *op, UmObject *) {
    RandomObject *self = as_random(op);
    uint32_t a = mt_next_word(self) >> 5;
    uint32_t b = mt_next_word(self) >> 6;
    return UmFloat_FromDouble((a * 67108864.0 + b) * (1.0 / 9007199254740992.0));
}

// The words of a non-negative number, least significant first, split with
// the number protocol. A zero number gives the single word 0. Returns the
// count, or -1 with the error set; *words is then null.
long split_words(UmObject *number, uint32_t **words) {
    long capacity = 8, count = 0;
    uint32_t *key = UmMem_New(uint32_t, capacity);
    *words = nullptr;
    if (key == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    UmRef n = UmRef::borrow(number);
    UmRef mask(UmLong_FromUnsignedLong(0xffffffffUL));
    UmRef shift(UmInt_FromLong(32));
    if (!mask || !shift)
        goto fail;
    for (;;) {
        int more = UmObject_IsTrue(n.get());
        if (more < 0)
            goto fail;
        if (!more)
            break;
        UmRef low(UmNumber_And(n.get(), mask.get()));
        if (!low)
            goto fail;
        unsigned long word = UmLong_AsUnsignedLong(low.get());
        if (word == static_cast<unsigned long>(-1) && UmErr_Occurred())
            goto fail;
        if (count == capacity) {
            if (capacity > INT_MAX / 2 / static_cast<long>(sizeof(uint32_t))) {
                UmErr_NoMemory();
                goto fail;
            }
            capacity *= 2;
            void *grown_block = UmMem_Realloc(key, capacity * sizeof(uint32_t));
            uint32_t *grown = static_cast<uint32_t *>(grown_block);
            if (grown == nullptr) {
                UmErr_NoMemory();
                goto fail;
            }
            key = grown;
        }
        key[count++] = static_cast<uint32_t>(word);
        n.reset(UmNumber_Rshift(n.get(), shift.get()));
        if (!n)
            goto fail;
    }
    if (count == 0)
        key[count++] = 0;
    *words = key;
    return count;
fail:
    UmMem_Free(key);
    return -1;
}

// seed([n]): the clock for None or no argument; the absolute value of an
// int or long; the hash of anything else, as an unsigned 32-bit number.
UmObject *random_seed(UmObject *op, UmObject *args) {
    RandomObject *self = as_random(op);
    UmObject *arg = nullptr;
    if (!UmArg_UnpackTuple(args, "seed", 0, 1, &arg))
        return nullptr;
    if (arg == nullptr || arg == Um_None) {
        mt_seed_word(self, static_cast<uint32_t>(time(nullptr)));
        Um_RETURN_NONE;
    }
    UmRef number;
    if (UmInt_Check(arg) || UmLong_Check(arg)) {
        number.reset(UmNumber_Absolute(arg));
    } else {
        long hash = UmObject_Hash(arg);
        if (hash == -1 && UmErr_Occurred())
            return nullptr;
        number.reset(UmLong_FromUnsignedLong(static_cast<unsigned long>(hash) & 0xffffffffUL));
    }
    if (!number)
        return nullptr;
    uint32_t *key;
    long count = split_words(number.get(), &key);
    if (count < 0)
        return nullptr;
    mt_seed_array(self, key, static_cast<size_t>(count));
    UmMem_Free(key);
    Um_RETURN_NONE;
}

// The 624 words as signed 32-bit ints, then the index.
UmObject *random_getstate(UmObject *op, UmObject *) {
    RandomObject *self = as_random(op);
    UmRef state(UmTuple_New(N + 1));
    if (!state)
        return nullptr;
    for (int i = 0; i < N; i++) {
        UmObject *word = UmInt_FromLong(static_cast<int32_t>(self->state[i]));
        if (word == nullptr)
            return nullptr;
        UmTuple_SET_ITEM(state.get(), i, word);
    }
    UmObject *index = UmInt_FromLong(self->index);
    if (index == nullptr)
        return nullptr;
    UmTuple_SET_ITEM(state.get(), N, index);
    return state.release();
}

// A negative index would read before the state; it is refused before any
// word changes. An index of N or more regenerates the state on the next
// draw.
UmObject *random_setstate(UmObject *op, UmObject *state) {
    RandomObject *self = as_random(op);
    if (!UmTuple_Check(state)) {
        UmErr_SetString(UmExc_TypeError, "state vector must be a tuple");
        return nullptr;
    }
    if (UmTuple_Size(state) != N + 1) {
        UmErr_SetString(UmExc_ValueError, "state vector is the wrong size");
        return nullptr;
    }
    long index = UmInt_AsLong(UmTuple_GET_ITEM(state, N));
    if (index == -1 && UmErr_Occurred())
        return nullptr;
    if (index < 0) {
        UmErr_SetString(UmExc_ValueError, "state vector index must not be negative");
        return nullptr;
    }
    for (int i = 0; i < N; i++) {
        long word = UmInt_AsLong(UmTuple_GET_ITEM(state, i));
        if (word == -1 && UmErr_Occurred())
            return nullptr;
        self->state[i] = static_cast<uint32_t>(word);
    }
    self->index = index;
    Um_RETURN_NONE;
}

// Swaps words by n mod i for i from 623 down to 2, then adds i + 1 to
// every word: a new state reached from the old one and n.
UmObject *random_jumpahead(UmObject *op, UmObject *n) {
    RandomObject *self = as_random(op);
    if (!UmInt_Check(n) && !UmLong_Check(n)) {
        UmErr_Format(UmExc_TypeError, "jumpahead requires an integer, not '%s'",
                     n->ob_type->tp_name);
        return nullptr;
    }
    uint32_t *mt = self->state;
    for (long i = N - 1; i > 1; i--) {
        UmRef divisor(UmInt_FromLong(i));
        if (!divisor)
            return nullptr;
        UmRef remainder(UmNumber_Remainder(n, divisor.get()));
        if (!remainder)
            return nullptr;
        long j = UmInt_AsLong(remainder.get());
        if (j == -1 && UmErr_Occurred())
            return nullptr;
        // A remainder outside 0 .. i-1 can only come from a subclass
        // whose % says otherwise; it must not index outside the state.
        if (j < 0 || j >= i) {
            UmErr_SetString(UmExc_ValueError, "jumpahead: remainder out of range");
            return nullptr;
        }
        uint32_t tmp = mt[i];
        mt[i] = mt[j];
        mt[j] = tmp;
    }
    for (int i = 0; i < N; i++)
        mt[i] += static_cast<uint32_t>(i + 1);
    self->index = N;
    Um_RETURN_NONE;
}

UmObject *random_getrandbits(UmObject *op, UmObject *args) {
    RandomObject *self = as_random(op);
    int k;
    if (!UmArg_ParseTuple(args, "i:getrandbits", &k))
        return nullptr;
    if (k <= 0) {
        UmErr_SetString(UmExc_ValueError, "number of bits must be greater than zero");
        return nullptr;
    }
    // At most 2**26 words for k up to INT_MAX: no overflow in the size.
    size_t bytes = (static_cast<size_t>(k - 1) / 32 + 1) * 4;
    unsigned char *buffer = static_cast<unsigned char *>(UmMem_Malloc(bytes));
    if (buffer == nullptr)
        return UmErr_NoMemory();
    for (size_t i = 0; i < bytes; i += 4, k -= 32) {
        uint32_t r = mt_next_word(self);
        if (k < 32)
            r >>= (32 - k);
        buffer[i] = static_cast<unsigned char>(r);
        buffer[i + 1] = static_cast<unsigned char>(r >> 8);
        buffer[i + 2] = static_cast<unsigned char>(r >> 16);
        buffer[i + 3] = static_cast<unsigned char>(r >> 24);
    }
    UmObject *result = _UmLong_FromByteArray(buffer, bytes, 1, 0);
    UmMem_Free(buffer);
    return result;
}

// Keyword arguments are ignored; the positional ones go to seed.
UmObject *random_new(UmTypeObject *type, UmObject *args, UmObject *) {
    UmRef self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    UmRef result(random_seed(self.get(), args));
    if (!result)
        return nullptr;
    return self.release();
}

void random_dealloc(UmObject *op) { op->ob_type->tp_free(op); }

UmMethodDef random_methods[] = {
    {"random", UmCFunction_CAST(random_random), METH_NOARGS,
     "random() -> x in the interval [0, 1)."},
    {"seed", UmCFunction_CAST(random_seed), METH_VARARGS,
     "seed([n]) -> None.  Defaults to current time."},
    {"getstate", UmCFunction_CAST(random_getstate), METH_NOARGS,
     "getstate() -> tuple containing the current state."},
    {"setstate", UmCFunction_CAST(random_setstate), METH_O,
     "setstate(state) -> None.  Restores generator state."},
    {"jumpahead", UmCFunction_CAST(random_jumpahead), METH_O,
     "jumpahead(int) -> None.  Create new state from existing state and integer."},
    {"getrandbits", UmCFunction_CAST(random_getrandbits), METH_VARARGS,
     "getrandbits(k) -> x.  Generates a long int with k random bits."},
    {nullptr, nullptr, 0, nullptr},
};

UmTypeObject Random_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_random.Random",
    .tp_basicsize = sizeof(RandomObject),
    .tp_itemsize = 0,
    .tp_dealloc = random_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "Random() -> create a random number generator with its own internal state.",
    .tp_methods = random_methods,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = random_new,
    .tp_free = UmObject_Del,
};

const UmModuleType random_types[] = {
    {"Random", &Random_Type},
};

const UmModuleSpec random_module = {
    .name = "_random",
    .doc = "Module implements the Mersenne Twister random number generator.",
    .types = random_types,
};

}  // namespace

extern "C" void init_random(void) { _UmModule_FromSpec(random_module); }
