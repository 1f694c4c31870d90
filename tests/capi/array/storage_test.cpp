// array storage seen from C: the capacity rule of appends, and growth that
// cannot be allocated (in a child with a limited address space) failing
// with MemoryError while the array keeps its items.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "umtest_env.h"

namespace {

// Start symbols of the grammar: statements, one expression.
constexpr int kFileInput = 257;
constexpr int kEvalInput = 258;

// The start of the array record: the variable-size header, the item
// buffer and its capacity in items.
struct ArrayHead {
    UmObject_VAR_HEAD
    char *items;
    int allocated;
};

UmObject *array_module() {
    static UmObject *m = UmImport_ImportModule("array");
    return m;
}

UmObject *new_array(const char *code, UmObject *init = nullptr) {
    if (init == nullptr)
        return UmObject_CallMethod(array_module(), "array", "(s)", code);
    return UmObject_CallMethod(array_module(), "array", "(sO)", code, init);
}

int capacity(UmObject *a) { return reinterpret_cast<ArrayHead *>(a)->allocated; }

TEST(ArrayStorage, AppendsGrowTheCapacityBySteps) {
    UmRef a(new_array("i"));
    ASSERT_TRUE(a) << um_take_error();
    std::string seen;
    int last = -1;
    UmRef one(UmInt_FromLong(1));
    for (int n = 1; n <= 40; n++) {
        UmRef r(UmObject_CallMethod(a.get(), "append", "(O)", one.get()));
        ASSERT_TRUE(r) << um_take_error();
        if (capacity(a.get()) != last) {
            last = capacity(a.get());
            seen += std::to_string(n) + ":" + std::to_string(last) + " ";
        }
    }
    // newsize + newsize/16 + (3 below 8 items, else 7).
    EXPECT_EQ(seen, "1:4 5:8 9:16 17:25 26:34 35:44 ");
}

// Runs `op` on an array of 512 KB of doubles in a child whose address
// space leaves a few megabytes: the exit status says what happened.
void growth_fails(const char *statement) {
    UmRef d(UmDict_New());
    UmDict_SetItemString(d.get(), "__builtins__", UmEval_GetBuiltins());
    UmRef r(UmRun_String("from array import array\n"
                         "a = array('d', [0.5]) * 65536\n"
                         "b = array('d', [1.5]) * (1 << 22)\n"
                         "s = 'x' * (1 << 25)\n"
                         "before = a.tostring()\n",
                         kFileInput, d.get(), d.get()));
    if (!r)
        _exit(20);
    um_limit_address_space(8u << 20);
    UmRef done(UmRun_String(statement, kFileInput, d.get(), d.get()));
    if (done || !UmErr_ExceptionMatches(UmExc_MemoryError))
        _exit(21);
    UmErr_Clear();
    UmRef check(UmRun_String("a.tostring() == before and len(a) == 65536", kEvalInput,
                             d.get(), d.get()));
    if (!check)
        _exit(22);
    _exit(check.get() == Um_True ? 0 : 23);
}

TEST(ArrayStorageDeathTest, GrowthThatCannotBeAllocatedLeavesTheArray) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#endif
    const char *statements[] = {
        "a.extend(b)\n",
        "a += b\n",
        "a[10:10] = b\n",
        "a.fromstring(s)\n",
        "a *= 200\n",
        "a.fromlist([0.0] * (1 << 22))\n",
        "c = a + b\n",
        "c = a * 200\n",
        "a.fromfile(open('/dev/zero', 'rb'), 1 << 23)\n",
    };
    for (const char *s : statements)
        EXPECT_EXIT(growth_fails(s), testing::ExitedWithCode(0), "") << s;
}

}  // namespace
