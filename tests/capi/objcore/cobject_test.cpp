// Opaque native pointers: creation, destructors, the checks of the
// accessors, and import through a module attribute.
#include "objcore_support.h"

namespace {

// The destructors record their calls in these globals. The counters are set to zero by the test
// that reads them, while the two pointers keep the values of the latest call.
int destroyed_with_one = 0;
int destroyed_with_two = 0;
void *last_ptr = nullptr;
void *last_desc = nullptr;

void destroy_one(void *p) {
    ++destroyed_with_one;
    last_ptr = p;
}

// This is the form for objects made with a description: it gets the pointer first and the
// description second.
void destroy_two(void *p, void *d) {
    ++destroyed_with_two;
    last_ptr = p;
    last_desc = d;
}

// These two variables only lend distinct addresses to compare. Their values are never read.
int target = 0;
int description = 0;

TEST(CObject, PointerAndReplacement) {
    UmRef c(UmCObject_FromVoidPtr(&target, nullptr));
    ASSERT_TRUE(c);
    EXPECT_EQ(UmCObject_AsVoidPtr(c.get()), &target);
    EXPECT_EQ(UmCObject_GetDesc(c.get()), nullptr);
    // The setter answers 1 for success and 0 for failure, unlike calls that answer 0 and -1. It
    // succeeds here because the object has no destructor.
    EXPECT_EQ(UmCObject_SetVoidPtr(c.get(), &description), 1);
    EXPECT_EQ(UmCObject_AsVoidPtr(c.get()), &description);

    UmRef empty(UmCObject_FromVoidPtr(nullptr, nullptr));
    // A null result can mean either a wrapped null pointer or a failure, so a caller has to look
    // at the error state to tell them apart.
    EXPECT_EQ(UmCObject_AsVoidPtr(empty.get()), nullptr);
    EXPECT_EQ(um_take_error(), "") << "a wrapped null pointer is no error";
}

TEST(CObject, DestructorsReceiveWhatTheyWereGiven) {
    destroyed_with_one = destroyed_with_two = 0;
    UmObject *a = UmCObject_FromVoidPtr(&target, destroy_one);
    // Replacing the pointer is refused once a destructor is attached. The object keeps its first
    // pointer, which is why the destructor receives target and not description below.
    EXPECT_EQ(UmCObject_SetVoidPtr(a, &description), 0);
    EXPECT_EQ(um_take_error(), "TypeError: Invalid call to UmCObject_SetVoidPtr");
    // This was the only reference, so the destructor has run by the time the counter is read.
    Um_DECREF(a);
    EXPECT_EQ(destroyed_with_one, 1);
    EXPECT_EQ(last_ptr, &target);

    UmObject *b = UmCObject_FromVoidPtrAndDesc(&target, &description, destroy_two);
    EXPECT_EQ(UmCObject_GetDesc(b), &description);
    Um_DECREF(b);
    EXPECT_EQ(destroyed_with_two, 1);
    EXPECT_EQ(last_ptr, &target);
    EXPECT_EQ(last_desc, &description);

    // A destructor of two arguments needs a description, so a null one is rejected and no object
    // is made.
    EXPECT_EQ(UmCObject_FromVoidPtrAndDesc(&target, nullptr, destroy_two), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: UmCObject_FromVoidPtrAndDesc called with null description");
}

TEST(CObject, AccessorChecks) {
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmCObject_AsVoidPtr(one.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: UmCObject_AsVoidPtr with non-C-object");
    EXPECT_EQ(UmCObject_GetDesc(one.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: UmCObject_GetDesc with non-C-object");
    // Null and an object of the wrong type are told apart in the messages of the two getters,
    // while the setter below has a single message for misuse.
    EXPECT_EQ(UmCObject_AsVoidPtr(nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: UmCObject_AsVoidPtr called with null pointer");
    EXPECT_EQ(UmCObject_GetDesc(nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: UmCObject_GetDesc called with null pointer");
    EXPECT_EQ(UmCObject_SetVoidPtr(one.get(), nullptr), 0);
    EXPECT_EQ(um_take_error(), "TypeError: Invalid call to UmCObject_SetVoidPtr");
}

TEST(CObject, ReprAndAttributes) {
    UmRef c(UmCObject_FromVoidPtr(&target, nullptr));
    std::string r = um_repr(c.get());
    EXPECT_EQ(r.rfind("<UmCObject object at ", 0), 0u) << r;
    EXPECT_EQ(UmObject_GetAttrString(c.get(), "x"), nullptr);
    EXPECT_EQ(um_take_error().rfind("AttributeError", 0), 0u);
}

TEST(CObject, ImportThroughAModuleAttribute) {
    // The test does not release m, since the module belongs to the table of imported modules.
    UmObject *m = UmImport_AddModule("cobject_probe");
    ASSERT_NE(m, nullptr);
    UmModule_AddObject(m, "api", UmCObject_FromVoidPtr(&target, nullptr));
    UmModule_AddIntConstant(m, "number", 3);
    // A plain import is tried first because UmCObject_Import depends on it. If the import hook is
    // absent the test is skipped, and any other import error fails it.
    UmObject *imported = UmImport_ImportModule("cobject_probe");
    if (imported == nullptr) {
        std::string err = um_take_error();
        if (err.find("__import__") != std::string::npos)
            GTEST_SKIP() << "the import hook of the built-ins is not there yet: " << err;
        FAIL() << err;
    }
    Um_DECREF(imported);
    EXPECT_EQ(UmCObject_Import("cobject_probe", "api"), &target);
    // The attribute exists but is an int, so the failure comes from the pointer accessor. The
    // missing name below fails earlier, in the attribute lookup.
    EXPECT_EQ(UmCObject_Import("cobject_probe", "number"), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: UmCObject_AsVoidPtr with non-C-object");
    EXPECT_EQ(UmCObject_Import("cobject_probe", "missing"), nullptr);
    EXPECT_EQ(um_take_error().rfind("AttributeError", 0), 0u);
}

}  // namespace
