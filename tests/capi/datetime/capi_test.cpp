// The datetime module's C-level entry record: found through the module
// attribute, marked by its magic number, and its constructors make the
// same objects as the script-level types.
#include "umdatetime.h"
#include "umtest_env.h"

namespace {

// Looks the record up afresh on each call. A missing module or attribute is noted as a test
// failure and gives null, so callers assert on the result before they use it. The pointer is
// borrowed: both local references are gone when it is returned.
const DateTimeEntryRecord *record() {
    UmRef module(UmImport_ImportModule("datetime"));
    EXPECT_TRUE(module) << um_take_error();
    if (!module)
        return nullptr;
    UmRef capi(UmObject_GetAttrString(module.get(), "datetime_CAPI"));
    EXPECT_TRUE(capi && UmCObject_Check(capi.get())) << um_take_error();
    if (!capi)
        return nullptr;
    // The descriptor pointer carries the magic number itself, so it is compared as an integer and
    // never dereferenced.
    EXPECT_EQ(reinterpret_cast<unsigned long>(UmCObject_GetDesc(capi.get())), DATETIME_RECORD_MAGIC);
    return static_cast<const DateTimeEntryRecord *>(UmCObject_AsVoidPtr(capi.get()));
}

// Returns a new reference, which the caller has to own.
UmObject *attr(const char *name) {
    UmRef module(UmImport_ImportModule("datetime"));
    return UmObject_GetAttrString(module.get(), name);
}

TEST(DateTimeRecord, TypesAreTheModulesTypes) {
    const DateTimeEntryRecord *r = record();
    ASSERT_NE(r, nullptr);
    const struct {
        const char *name;
        UmTypeObject *type;
    } types[] = {{"date", r->date_type}, {"datetime", r->datetime_type}, {"time", r->time_type},
                 {"timedelta", r->delta_type}, {"tzinfo", r->tzinfo_type}};
    for (const auto &t : types) {
        UmRef published(attr(t.name));
        // Compares identity, because a type that merely looks the same would break type checks
        // made through the record.
        EXPECT_EQ(published.get(), reinterpret_cast<UmObject *>(t.type)) << t.name;
    }
    // The same record on a second import.
    EXPECT_EQ(record(), r);
}

TEST(DateTimeRecord, ConstructorsMakeTheScriptsObjects) {
    const DateTimeEntryRecord *r = record();
    ASSERT_NE(r, nullptr);
    UmRef d(r->make_date(2005, 4, 29, r->date_type));
    EXPECT_EQ(um_repr(d.get()), "datetime.date(2005, 4, 29)");
    UmRef dt(r->make_datetime(2005, 4, 29, 4, 5, 6, 7, Um_None, r->datetime_type));
    EXPECT_EQ(um_repr(dt.get()), "datetime.datetime(2005, 4, 29, 4, 5, 6, 7)");
    UmRef t(r->make_time(23, 59, 59, 999999, Um_None, r->time_type));
    EXPECT_EQ(um_repr(t.get()), "datetime.time(23, 59, 59, 999999)");
    // Seconds are normalised to be non-negative: -1 second becomes -1 day plus 86400 - 1 = 86399
    // seconds.
    UmRef delta(r->make_delta(0, -1, 0, 1, r->delta_type));
    EXPECT_EQ(um_repr(delta.get()), "datetime.timedelta(-1, 86399)");
    // One microsecond below zero borrows through both units, giving -1 day, 86399 seconds and
    // 999999 microseconds.
    UmRef us(r->make_delta(0, 0, -1, 1, r->delta_type));
    EXPECT_EQ(um_repr(us.get()), "datetime.timedelta(-1, 86399, 999999)");
    // One day above the limit, so the constructor returns null with an error set.
    UmRef too_big(r->make_delta(1000000000, 0, 0, 1, r->delta_type));
    EXPECT_FALSE(too_big);
    EXPECT_EQ(um_take_error(), "OverflowError: days=1000000000; must have magnitude <= 999999999");
    // An aware time keeps its tzinfo.
    UmRef tz(UmObject_CallObject(reinterpret_cast<UmObject *>(r->tzinfo_type), nullptr));
    ASSERT_TRUE(tz) << um_take_error();
    UmRef aware(r->make_time(1, 2, 3, 4, tz.get(), r->time_type));
    UmRef got(UmObject_GetAttrString(aware.get(), "tzinfo"));
    EXPECT_EQ(got.get(), tz.get());
}

TEST(DateTimeRecord, TimestampFunctions) {
    const DateTimeEntryRecord *r = record();
    ASSERT_NE(r, nullptr);
    // One day and half a second after the epoch. The whole day keeps the year at 1970 in time
    // zones west of UTC too, and the fraction .5 becomes 500000 microseconds.
    UmRef args(Um_BuildValue("(d)", 86400.5));
    UmRef cls(reinterpret_cast<UmObject *>(r->datetime_type));
    // The record's type pointer is borrowed, while UmRef releases a reference when it goes out of
    // scope. Without this increment the type would lose a reference it still needs.
    Um_INCREF(cls.get());
    UmRef kw(UmDict_New());
    UmRef dt(r->datetime_from_timestamp(cls.get(), args.get(), kw.get()));
    ASSERT_TRUE(dt) << um_take_error();
    UmRef year(UmObject_GetAttrString(dt.get(), "year"));
    EXPECT_EQ(UmInt_AsLong(year.get()), 1970);
    UmRef us(UmObject_GetAttrString(dt.get(), "microsecond"));
    EXPECT_EQ(UmInt_AsLong(us.get()), 500000);
    UmRef date_cls(reinterpret_cast<UmObject *>(r->date_type));
    Um_INCREF(date_cls.get());
    UmRef bad(Um_BuildValue("(d)", -5.0));
    // Unlike the datetime version, this entry takes no keyword dictionary.
    UmRef none(r->date_from_timestamp(date_cls.get(), bad.get()));
    EXPECT_FALSE(none);
    EXPECT_EQ(um_take_error(), "ValueError: timestamp out of range for platform time_t");
}

}  // namespace
