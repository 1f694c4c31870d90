// Pins of an array's memory seen from C: an address handed out by the
// buffer interface pins the array (it refuses to resize and is held alive)
// until the pins are released, by hand here or by the call scope of
// UmObject_Call around a built-in function.
#include "umtest_env.h"

namespace {

UmObject *new_array(const char *init) {
    static UmObject *m = UmImport_ImportModule("array");
    return UmObject_CallMethod(m, "array", "(ss)", "c", init);
}

// Appends one item; "" or the error.
std::string append(UmObject *a) {
    UmRef r(UmObject_CallMethod(a, "append", "(s)", "z"));
    return r ? "" : um_take_error();
}

TEST(ArrayPins, AnAddressPinsUntilReleased) {
    UmRef a(new_array("abc"));
    ASSERT_TRUE(a) << um_take_error();
    UmThreadState *ts = UmThreadState_GET();
    int mark = _UmBuffer_PinMark(ts);
    int refs = a.get()->ob_refcnt;
    const void *p;
    int n;
    ASSERT_EQ(UmObject_AsReadBuffer(a.get(), &p, &n), 0) << um_take_error();
    ASSERT_EQ(UmObject_AsReadBuffer(a.get(), &p, &n), 0) << um_take_error();
    EXPECT_EQ(_UmBuffer_PinMark(ts), mark + 2);
    EXPECT_EQ(a.get()->ob_refcnt, refs + 2);
    EXPECT_EQ(append(a.get()), "RuntimeError: cannot resize an array while its memory is in use");
    EXPECT_EQ(std::string(static_cast<const char *>(p), n), "abc");

    _UmBuffer_ReleasePins(ts, mark + 1);
    EXPECT_EQ(append(a.get()), "RuntimeError: cannot resize an array while its memory is in use");
    _UmBuffer_ReleasePins(ts, mark);
    EXPECT_EQ(a.get()->ob_refcnt, refs);
    EXPECT_EQ(append(a.get()), "");
}

TEST(ArrayPins, TheCallOfABuiltInReleasesItsPins) {
    UmRef a(new_array("abc"));
    UmRef zlib(UmImport_ImportModule("zlib"));
    ASSERT_TRUE(a && zlib) << um_take_error();
    UmThreadState *ts = UmThreadState_GET();
    int mark = _UmBuffer_PinMark(ts);
    UmRef crc(UmObject_CallMethod(zlib.get(), "crc32", "(O)", a.get()));
    ASSERT_TRUE(crc) << um_take_error();
    EXPECT_EQ(UmInt_AsLong(crc.get()), 891568578);
    EXPECT_EQ(_UmBuffer_PinMark(ts), mark);
    EXPECT_EQ(append(a.get()), "");
}

}  // namespace
