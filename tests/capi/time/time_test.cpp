// The conversion of timestamps to the platform's time type, which datetime
// shares, and tzset picking up a change of TZ made after start-up.
#include <math.h>
#include <stdlib.h>

#include <string>

#include "umtest_env.h"
#include "umtime.h"

namespace {

// The fraction is dropped towards zero before the range counts, so -0.999 gives 0 and
// 4294967295.75 gives 4294967295, while -1.0 and 4294967296.0 are refused.
TEST(TimeConversion, OnlyTheRangeOfTheUnsigned32BitTypePasses) {
    struct Case {
        double x;
        bool ok;
        UmOS_time_t want;
    } cases[] = {
        {0.0, true, 0},
        {0.75, true, 0},
        {-0.5, true, 0},
        {-0.999, true, 0},
        {1e9 + 0.5, true, 1000000000u},
        {4294967295.0, true, 4294967295u},
        {4294967295.75, true, 4294967295u},
        {-1.0, false, 0},
        {-1.0000001, false, 0},
        {4294967296.0, false, 0},
        {1e300, false, 0},
        {-1e300, false, 0},
        {HUGE_VAL, false, 0},
        {-HUGE_VAL, false, 0},
        {NAN, false, 0},
    };
    for (const Case &c : cases) {
        UmOS_time_t t = _UmTime_DoubleToTimet(c.x);
        if (c.ok) {
            EXPECT_EQ(t, c.want) << c.x;
            // 4294967295 is the same value as the error result (UmOS_time_t)-1, so only the
            // pending error tells success from failure.
            EXPECT_EQ(um_take_error(), "") << c.x;
        } else {
            EXPECT_EQ(t, (UmOS_time_t)-1) << c.x;
            EXPECT_EQ(um_take_error(), "ValueError: timestamp out of range for platform time_t")
                << c.x;
        }
    }
}

std::string zone_values(UmObject *time) {
    // tzset has to run first, because it refreshes the module attributes that are read below.
    UmRef r(UmObject_CallMethod(time, "tzset", nullptr));
    if (!r)
        return um_take_error();
    std::string out;
    for (const char *name : {"timezone", "altzone", "daylight", "tzname"}) {
        UmRef v(UmObject_GetAttrString(time, name));
        out += (out.empty() ? "" : " ") + um_repr(v.get());
    }
    return out;
}

TEST(TimeZone, TzsetPicksUpAChangeOfTZ) {
    UmRef time(UmImport_ImportModule("time"));
    ASSERT_TRUE(time) << um_take_error();
    const char *saved = getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv; afterwards saved
    // serves only to tell an unset TZ from an empty one.
    std::string old = saved != nullptr ? saved : "";
    // Offsets count seconds west of UTC: New York's 5 hours give 18000, and Kolkata's 5.5 hours
    // east give -19800.
    struct Case {
        const char *zone;
        const char *values;
    } cases[] = {
        {"America/New_York", "18000 14400 1 ('EST', 'EDT')"},
        // South of the equator the summer sample is the daylight time.
        {"Australia/Sydney", "-36000 -39600 1 ('AEST', 'AEDT')"},
        {"Asia/Kolkata", "-19800 -19800 0 ('IST', 'IST')"},
        {"UTC", "0 0 0 ('UTC', 'UTC')"},
    };
    for (const Case &c : cases) {
        setenv("TZ", c.zone, 1);
        EXPECT_EQ(zone_values(time.get()), c.values) << c.zone;
    }
    if (saved != nullptr)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    // Restoring the variable is not enough: tzset must run again so that the module's values
    // follow it.
    UmRef r(UmObject_CallMethod(time.get(), "tzset", nullptr));
    EXPECT_TRUE(r) << um_take_error();
}

}  // namespace
