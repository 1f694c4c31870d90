// Modules made from a description: the order of the steps, the stop and
// carry-on rules, a second initialisation, and the growing output buffer.
#include "umtest_env.h"
#include "ummodule.hpp"

namespace {

// The exception tables store the addresses of these two, and building a module fills them in. They
// outlive each test, so a test that checks for null must reset them first.
UmObject *good_class;
UmObject *broken_class;
// Shared by the tests, each of which sets it to zero before building a module.
int init_calls;

// Serves as the init step. Its own count shows whether that step was reached, and its result is
// that of adding the constant.
int count_init(UmObject *m) {
    init_calls++;
    return UmModule_AddIntConstant(m, "after", 1);
}

// UmErr_NewException refuses a name without a dot, which makes a failing
// step that needs no memory pressure.
const UmModuleException two_classes[] = {
    {"broken", "nodot", &broken_class},
    {"good", "spec_test.good", &good_class},
};

constexpr UmIntConstant numbers[] = {{"ONE", 1}, {"TWO", 2}};
constexpr UmStringConstant texts[] = {{"NAME", "spec"}};

// Gives null for a name the module does not have, which the carry-on test relies on for "broken".
UmObject *attr(UmObject *m, const char *name) {
    UmObject *v = UmDict_GetItemString(UmModule_GetDict(m), name);
    return v;
}

TEST(ModuleSpec, StepsRunInOrderAndFillTheModule) {
    static const UmModuleSpec spec = {
        .name = "spec_test_plain",
        .doc = "a test module",
        .int_constants = numbers,
        .string_constants = texts,
        .init = count_init,
    };
    init_calls = 0;
    UmObject *m = _UmModule_FromSpec(spec);
    ASSERT_NE(m, nullptr) << um_take_error();
    EXPECT_EQ(um_repr(attr(m, "ONE")), "1");
    EXPECT_EQ(um_repr(attr(m, "TWO")), "2");
    EXPECT_EQ(um_repr(attr(m, "NAME")), "'spec'");
    EXPECT_EQ(um_repr(attr(m, "__doc__")), "'a test module'");
    EXPECT_EQ(init_calls, 1);
}

// The broken entry comes first in the table, so the good class is never made, no module is
// returned and the init step is not called. Stopping is what happens when the description names no
// rule.
TEST(ModuleSpec, StopRuleEndsAtTheFirstFailure) {
    static const UmModuleSpec spec = {
        .name = "spec_test_stop",
        .exceptions = two_classes,
        .int_constants = numbers,
        .init = count_init,
    };
    init_calls = 0;
    // Clears what another test may have left here, as otherwise the null check below would prove
    // nothing.
    good_class = nullptr;
    EXPECT_EQ(_UmModule_FromSpec(spec), nullptr);
    EXPECT_EQ(um_take_error(),
              "SystemError: UmErr_NewException: name must be module.class");
    EXPECT_EQ(good_class, nullptr);
    EXPECT_EQ(init_calls, 0);
}

// The same failing table with the carry_on rule: the good class, the constants and the init step
// all follow, and the module comes back with the error still set.
TEST(ModuleSpec, CarryOnRuleGoesOnWithTheErrorSet) {
    static const UmModuleSpec spec = {
        .name = "spec_test_carry_on",
        .exceptions = two_classes,
        .int_constants = numbers,
        .init = count_init,
        .exceptions_rule = UmInitRule::carry_on,
    };
    init_calls = 0;
    good_class = nullptr;
    UmObject *m = _UmModule_FromSpec(spec);
    ASSERT_NE(m, nullptr);
    // The error stays for the table's caller to count as a failure.
    EXPECT_TRUE(UmErr_Occurred() != nullptr);
    // The error has to be cleared by hand, or it would still be pending in the checks that follow
    // and in later tests.
    UmErr_Clear();
    ASSERT_NE(good_class, nullptr);
    EXPECT_EQ(attr(m, "good"), good_class);
    EXPECT_EQ(attr(m, "broken"), nullptr);
    EXPECT_EQ(um_repr(attr(m, "TWO")), "2");
    EXPECT_EQ(init_calls, 1);
}

// Builds the same description twice and checks that the second pass changes neither the class nor
// the type.
TEST(ModuleSpec, SecondInitialisationReusesClassesAndReadiedTypes) {
    static UmObject *kept;
    static const UmModuleException one[] = {{"error", "spec_test.error", &kept}};
    // Neither ob_type nor the ready flag is set here. Both are checked after the first pass, which
    // shows that building the module readied the type.
    static UmTypeObject type = {
        .ob_refcnt = 1,
        .tp_name = "spec_test.thing",
        .tp_basicsize = sizeof(UmObject),
    };
    static const UmModuleType types[] = {{"thing", &type}};
    static const UmModuleSpec spec = {
        .name = "spec_test_twice",
        .types = types,
        .exceptions = one,
    };
    UmObject *m = _UmModule_FromSpec(spec);
    ASSERT_NE(m, nullptr) << um_take_error();
    UmObject *first = kept;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(type.ob_type, &UmType_Type);
    EXPECT_TRUE(type.tp_flags & UM_TPFLAGS_READY);
    // Remembered to show that the second pass does not give the type a new dictionary.
    UmObject *dict_before = type.tp_dict;
    // With the name gone, the second pass must put it back, and the check below finds the class
    // kept from the first pass there, not a new one.
    ASSERT_EQ(UmDict_DelItemString(UmModule_GetDict(m), "error"), 0);
    // The second call returns the module that already exists under this name.
    ASSERT_EQ(_UmModule_FromSpec(spec), m);
    EXPECT_EQ(kept, first);
    EXPECT_EQ(attr(m, "error"), first);
    EXPECT_EQ(type.tp_dict, dict_before);
    EXPECT_EQ(attr(m, "thing"), reinterpret_cast<UmObject *>(&type));
}

TEST(OutputBuffer, GrowsByDoublingUpToTheCapAndCutsToWhatWasWritten) {
    UmOutputBuffer out(4);
    ASSERT_TRUE(out.ok());
    memcpy(out.data(), "abcd", 4);
    ASSERT_EQ(out.grow_doubling(), 0);
    EXPECT_EQ(out.size(), 8);
    // Doubling 8 would give 16, so the cap of 10 decides.
    ASSERT_EQ(out.grow_doubling(10), 0);
    EXPECT_EQ(out.size(), 10);
    // At the cap it cannot grow: MemoryError, and the buffer is gone.
    EXPECT_EQ(out.grow_doubling(10), -1);
    EXPECT_EQ(um_take_error(), "MemoryError: ");
    EXPECT_FALSE(out.ok());

    UmOutputBuffer kept(3);
    memcpy(kept.data(), "xyz", 3);
    // Growing keeps the bytes already written, so "xyz" is still there when the fourth byte is
    // added.
    ASSERT_EQ(kept.grow_to(1000), 0);
    memcpy(kept.data() + 3, "!", 1);
    // Only 4 of the 1000 bytes were written, so finish cuts the result to that length. It also
    // takes the storage away from the buffer, which is no longer ok afterwards.
    UmRef s(kept.finish(4));
    ASSERT_TRUE(s);
    EXPECT_EQ(um_repr(s.get()), "'xyz!'");
    EXPECT_FALSE(kept.ok());
}

TEST(OutputBuffer, RefusesSizesPastTheLargestStr) {
    UmOutputBuffer out(16);
    // The constant is a long long because shifting a 32-bit int by 32 is undefined. The size asked
    // for is 4294967296 bytes.
    EXPECT_EQ(out.grow_to(1LL << 32), -1);
    EXPECT_EQ(um_take_error(), "MemoryError: ");
}

}  // namespace
