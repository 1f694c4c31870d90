// _random.Random against a transcription of the published MT19937
// reference code (init_genrand, init_by_array, genrand_int32,
// genrand_res53): a seed is split into the reference's key, and the
// generator then gives the reference's words and floats.
#include <stdint.h>

#include <vector>

#include "graminit.h"
#include "umtest_env.h"

namespace {

// The published reference generator, transcribed.
class ReferenceMT {
public:
    // Fills the whole state from one word, with arithmetic wrapping at 32 bits. The loop leaves
    // mti at N, so the next draw regenerates the state before giving a word.
    void init_genrand(uint32_t s) {
        mt[0] = s;
        for (mti = 1; mti < N; mti++)
            mt[mti] = 1812433253U * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + mti;
    }

    // Mixes a key of one or more words into the state; an empty key would be read out of bounds at
    // key[0]. The first pass runs max(N, key_length) steps, so each state word after mt[0] and
    // each key word takes part, with the shorter side wrapping round.
    void init_by_array(const std::vector<uint32_t> &key) {
        const int key_length = static_cast<int>(key.size());
        init_genrand(19650218U);
        int i = 1, j = 0;
        for (int k = (N > key_length ? N : key_length); k; k--) {
            mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] + j;
            i++;
            j++;
            if (i >= N) {
                // Index 1 mixes in its predecessor mt[0], so the last word is copied there before
                // the wrap to keep the chain unbroken.
                mt[0] = mt[N - 1];
                i = 1;
            }
            if (j >= key_length)
                j = 0;
        }
        for (int k = N - 1; k; k--) {
            mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - i;
            i++;
            if (i >= N) {
                mt[0] = mt[N - 1];
                i = 1;
            }
        }
        // A set top bit guarantees a state that is not all zero, since an all-zero state would
        // only ever regenerate zeros.
        mt[0] = 0x80000000U;
    }

    uint32_t genrand_int32() {
        static const uint32_t mag01[2] = {0x0U, 0x9908b0dfU};
        uint32_t y;
        if (mti >= N) {
            int kk;
            for (kk = 0; kk < N - M; kk++) {
                // Joins the top bit of one word to the low 31 bits of the next. The constant in
                // mag01 is XORed in only when the joined value is odd.
                y = (mt[kk] & 0x80000000U) | (mt[kk + 1] & 0x7fffffffU);
                mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1U];
            }
            for (; kk < N - 1; kk++) {
                y = (mt[kk] & 0x80000000U) | (mt[kk + 1] & 0x7fffffffU);
                // From kk = 227 on, kk + M would pass the end, so the index wraps to kk - 227.
                // That word was already renewed in this pass, which is why the words must be
                // updated in ascending order.
                mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1U];
            }
            y = (mt[N - 1] & 0x80000000U) | (mt[0] & 0x7fffffffU);
            mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
            mti = 0;
        }
        y = mt[mti++];
        // The shifts scramble only the copy in y; the stored state keeps the raw word for the next
        // regeneration.
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= (y >> 18);
        return y;
    }

    double genrand_res53() {
        // The high 27 bits of one word and the high 26 of the next form a 53-bit integer, a * 2^26
        // + b, which is scaled by 2^-53 into [0, 1). The first draw must supply a, and each float
        // uses up two words.
        uint32_t a = genrand_int32() >> 5, b = genrand_int32() >> 6;
        return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
    }

private:
    static constexpr int N = 624;
    static constexpr int M = 397;
    uint32_t mt[N];
    // N + 1 marks a generator that has not been seeded; one of the init methods has to run before
    // the first draw.
    int mti = N + 1;
};

// A new generator made from the seed expression, evaluated by the
// interpreter (new reference, or null with the error set).
UmObject *generator(const char *seed_expr) {
    UmRef module(UmImport_ImportModule("_random"));
    if (!module)
        return nullptr;
    UmRef globals(UmDict_New());
    if (!globals || UmDict_SetItemString(globals.get(), "__builtins__", UmEval_GetBuiltins()) < 0)
        return nullptr;
    UmRef seed(UmRun_String(seed_expr, eval_input, globals.get(), globals.get()));
    if (!seed)
        return nullptr;
    // The parentheses in the format wrap the seed in a one-element argument tuple, so even a tuple
    // seed would arrive as a single argument.
    return UmObject_CallMethod(module.get(), "Random", "(O)", seed.get());
}

uint32_t next_word(UmObject *gen) {
    UmRef bits(UmObject_CallMethod(gen, "getrandbits", "(i)", 32));
    EXPECT_TRUE(bits) << um_take_error();
    // A failed call is recorded by the EXPECT above and gives 0, so the caller carries on with its
    // own comparison.
    return bits ? static_cast<uint32_t>(UmLong_AsUnsignedLong(bits.get())) : 0;
}

double next_float(UmObject *gen) {
    UmRef f(UmObject_CallMethod(gen, "random", nullptr));
    EXPECT_TRUE(f) << um_take_error();
    // The fallback of -1.0 lies outside [0, 1) and so cannot equal a reference float.
    return f ? UmFloat_AsDouble(f.get()) : -1.0;
}

TEST(RandomReference, PublishedOutputOfInitByArray) {
    // The reference's own test key and the first outputs it prints.
    UmRef gen(generator("0x456<<96 | 0x345<<64 | 0x234<<32 | 0x123"));
    ASSERT_TRUE(gen) << um_take_error();
    const uint32_t published[] = {1067595299U, 955945823U, 477289528U, 4107218783U, 4228976476U};
    for (uint32_t want : published)
        EXPECT_EQ(next_word(gen.get()), want);

    ReferenceMT ref;
    // Key words run from least to most significant, so 0x123 comes first and the part shifted by
    // 96 bits comes last.
    ref.init_by_array({0x123, 0x234, 0x345, 0x456});
    for (uint32_t want : published)
        EXPECT_EQ(ref.genrand_int32(), want);
    // Past the first regeneration of the state, and on for another.
    for (int i = 5; i < 1500; i++)
        ASSERT_EQ(next_word(gen.get()), ref.genrand_int32()) << "word " << i;
}

TEST(RandomReference, SeedsSplitIntoReferenceKeys) {
    // The keys show the splitting rule: the sign is dropped, and the magnitude is cut into 32-bit
    // words, lowest first. 2**40 + 7 gives {7, 256}, because 2**40 is 256 * 2**32. An empty key
    // marks a row whose words are computed in the loop.
    const struct {
        const char *seed;
        std::vector<uint32_t> key;
    } cases[] = {
        {"0", {0}},
        {"5", {5}},
        {"-5", {5}},
        {"5L", {5}},
        {"0xffffffff", {0xffffffffU}},
        {"2**32", {0, 1}},
        {"2**40 + 7", {7, 256}},
        {"-(2**64)", {0, 0, 1}},
        {"3**100", {}},  // filled in below from the value's words
        {"True", {1}},
        {"hash('abc') & 0xffffffff", {}},
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> key = c.key;
        if (key.empty()) {
            UmRef globals(UmDict_New());
            UmDict_SetItemString(globals.get(), "__builtins__", UmEval_GetBuiltins());
            UmRef value(UmRun_String(c.seed, eval_input, globals.get(), globals.get()));
            ASSERT_TRUE(value) << um_take_error();
            // The bit count and byte export work on long objects, so a plain int result is
            // converted first.
            UmRef n(UmNumber_Long(value.get()));
            unsigned char bytes[32] = {};
            ASSERT_LE(_UmLong_NumBits(n.get()), 8 * sizeof bytes);
            ASSERT_EQ(_UmLong_AsByteArray(reinterpret_cast<UmLongObject *>(n.get()), bytes,
                                          sizeof bytes, 1, 0),
                      0);
            // Rounds up to whole words: 3**100 has 159 bits, and (159 + 31) / 32 is 5. A zero
            // value has no bits but still needs one zero word as its key.
            size_t words = (_UmLong_NumBits(n.get()) + 31) / 32;
            for (size_t w = 0; w < (words ? words : 1); w++)
                key.push_back(bytes[4 * w] | bytes[4 * w + 1] << 8 | bytes[4 * w + 2] << 16 |
                              static_cast<uint32_t>(bytes[4 * w + 3]) << 24);
        }
        UmRef gen(generator(c.seed));
        ASSERT_TRUE(gen) << c.seed << ": " << um_take_error();
        ReferenceMT ref;
        ref.init_by_array(key);
        // 700 words cross the regeneration at word 624. The floats then continue from the same
        // position, so they also show that both sides have used up equally many words.
        for (int i = 0; i < 700; i++)
            ASSERT_EQ(next_word(gen.get()), ref.genrand_int32()) << c.seed << " word " << i;
        for (int i = 0; i < 20; i++)
            ASSERT_EQ(next_float(gen.get()), ref.genrand_res53()) << c.seed << " float " << i;
    }
}

TEST(RandomReference, StrSeedsFromTheirHash) {
    UmRef by_str(generator("'abc'"));
    // The mask turns a negative hash into its unsigned low 32 bits. Unmasked, it would be seeded
    // by its magnitude, as -5 is, and give a different key.
    UmRef by_hash(generator("hash('abc') & 0xffffffff"));
    ASSERT_TRUE(by_str && by_hash) << um_take_error();
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(next_word(by_str.get()), next_word(by_hash.get()));
}

}  // namespace
