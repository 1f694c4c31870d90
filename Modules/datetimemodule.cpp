// The datetime module: the value types date, time, datetime and
// timedelta, and the abstract tzinfo that scripts subclass for time
// zones. Dates follow the proleptic Gregorian calendar from 1 January of
// year 1 (ordinal 1) to 31 December 9999. Dates, times and datetimes keep
// their fields as state bytes that sort chronologically and are also
// their pickled state; a timedelta is days, seconds and microseconds in
// normal form.

// The platform's time type is unsigned 32 bits; the host's localtime and
// gmtime see it through a 64-bit time_t, so that the whole range converts.
#define _TIME_BITS 64

#define UM_SOURCE_FILE "Modules/datetimemodule"
#include "Umbrix.h"
#include "structmember.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "umdatetime.h"
#include "umtime.h"

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

namespace {

// ---------------------------------------------------------------------------
// Records

constexpr int MINYEAR = 1;
// The year is stored in two state bytes and the ordinal of 31 December 9999 is 3652059, so day
// arithmetic between valid dates stays far inside an int.
constexpr int MAXYEAR = 9999;
// The limit keeps sums representable: two deltas at this bound add up to 1999999998 days, which is
// still below the int maximum of 2147483647.
constexpr int MAX_DELTA_DAYS = 999999999;
constexpr int DATE_STATE = 4;
constexpr int TIME_STATE = 6;
// A datetime's ten bytes are a date's four followed by a time's six. The constructors recognise
// pickled state by these exact lengths, so a changed size would stop existing pickles from being
// accepted.
constexpr int DATETIME_STATE = 10;

// The sign of a timedelta lives in days alone, because seconds and microseconds stay non-negative:
// minus one microsecond is days -1, seconds 86399, microseconds 999999. Comparison, hashing, abs
// and str all rely on this one normal form per duration. A cached_hash of -1 means that the hash
// has not been computed yet.
struct UmDeltaObject {
    UmObject_HEAD
    long cached_hash;
    int days;          // -999999999 .. 999999999
    int seconds;       // 0 .. 86399
    int microseconds;  // 0 .. 999999
};

// The base holds no fields of its own. What a subclass keeps in its instance dictionary is picked
// up by tzinfo_reduce when the object is pickled.
struct UmTZInfoObject {
    UmObject_HEAD
};

// DateTime_Type derives from Date_Type, so date methods may receive a datetime and read it through
// this struct. The members up to the first four state bytes must therefore stay at the same places
// in both records. A plain date has has_tzinfo set to 0.
struct UmDateObject {
    UmObject_HEAD
    long cached_hash;
    unsigned char has_tzinfo;
    unsigned char state[DATE_STATE];
};

// The time and datetime records end with a tzinfo member that only an
// aware object has room for: a naive one is allocated without it.
struct UmTimeObject {
    UmObject_HEAD
    long cached_hash;
    unsigned char has_tzinfo;
    unsigned char state[TIME_STATE];
    UmObject *tzinfo;
};

// The first four state bytes sit where a date keeps them, and the time fields follow. Look at
// tzinfo only after has_tzinfo has tested non-zero: the allocation of a naive object ends before
// that member. When present, it is an owned reference that aware_dealloc gives up.
struct UmDateTimeObject {
    UmObject_HEAD
    long cached_hash;
    unsigned char has_tzinfo;
    unsigned char state[DATETIME_STATE];
    UmObject *tzinfo;
};

// The checks and constructors below need the addresses of the type objects, whose definitions have
// to wait until their slot functions exist.
extern UmTypeObject Date_Type;
extern UmTypeObject DateTime_Type;
extern UmTypeObject Time_Type;
extern UmTypeObject Delta_Type;
extern UmTypeObject TZInfo_Type;

// This is also true for a datetime, since its type has Date_Type as base. Code that must treat the
// two differently tests is_datetime first, as date_add does.
bool is_date(UmObject *o) { return UmObject_TypeCheck(o, &Date_Type); }
bool is_datetime(UmObject *o) { return UmObject_TypeCheck(o, &DateTime_Type); }
bool is_time(UmObject *o) { return UmObject_TypeCheck(o, &Time_Type); }
bool is_delta(UmObject *o) { return UmObject_TypeCheck(o, &Delta_Type); }
bool is_tzinfo(UmObject *o) { return UmObject_TypeCheck(o, &TZInfo_Type); }

// These casts check nothing, so the caller must already know the type. DATE also fits a datetime,
// but TIME and DT are not interchangeable beyond has_tzinfo, because their state arrays differ in
// length.
UmDeltaObject *DELTA(UmObject *o) { return reinterpret_cast<UmDeltaObject *>(o); }
UmDateObject *DATE(UmObject *o) { return reinterpret_cast<UmDateObject *>(o); }
UmTimeObject *TIME(UmObject *o) { return reinterpret_cast<UmTimeObject *>(o); }
UmDateTimeObject *DT(UmObject *o) { return reinterpret_cast<UmDateTimeObject *>(o); }

// The fields of the state bytes. A datetime starts with a date's bytes,
// so the date accessors serve both.
int get_year(UmObject *o) { return (DATE(o)->state[0] << 8) | DATE(o)->state[1]; }
int get_month(UmObject *o) { return DATE(o)->state[2]; }
int get_day(UmObject *o) { return DATE(o)->state[3]; }

// The most significant byte of the year comes first, so that memcmp on the state gives calendar
// order. The year 2000 is stored as 7, 208, since 7 * 256 + 208 = 2000.
void set_date_bytes(unsigned char *s, int year, int month, int day) {
    s[0] = static_cast<unsigned char>(year >> 8);
    s[1] = static_cast<unsigned char>(year);
    s[2] = static_cast<unsigned char>(month);
    s[3] = static_cast<unsigned char>(day);
}

// Microseconds need 20 bits and take three bytes, high byte first to keep the byte order
// chronological. 999999 becomes 15, 66, 63.
void set_time_bytes(unsigned char *s, int hour, int minute, int second, int us) {
    s[0] = static_cast<unsigned char>(hour);
    s[1] = static_cast<unsigned char>(minute);
    s[2] = static_cast<unsigned char>(second);
    s[3] = static_cast<unsigned char>(us >> 16);
    s[4] = static_cast<unsigned char>(us >> 8);
    s[5] = static_cast<unsigned char>(us);
}

// The time fields of a time (offset 0) or a datetime (offset 4).
struct TimeFields {
    int hour, minute, second, microsecond;
};

// The inverse of set_time_bytes. The caller passes the address of the hour byte, which in a
// datetime lies DATE_STATE bytes into the state.
TimeFields time_fields(const unsigned char *s) {
    return {s[0], s[1], s[2], (s[3] << 16) | (s[4] << 8) | s[5]};
}

TimeFields time_of(UmObject *o) { return time_fields(TIME(o)->state); }
TimeFields dt_time_of(UmObject *o) { return time_fields(DT(o)->state + DATE_STATE); }

// The tzinfo of an aware time or datetime (borrowed), or null.
UmObject *tzinfo_member(UmObject *o) {
    // The flag has to be tested before the member is read, because a naive object has no memory
    // there.
    if (is_datetime(o) && DT(o)->has_tzinfo)
        return DT(o)->tzinfo;
    if (is_time(o) && TIME(o)->has_tzinfo)
        return TIME(o)->tzinfo;
    // Plain dates and foreign objects end up here as well as naive ones; classify_offset tells
    // them apart afterwards.
    return nullptr;
}

// The tzinfo of a time or datetime, None when it has none (borrowed).
UmObject *tzinfo_or_none(UmObject *o) {
    UmObject *tz = tzinfo_member(o);
    return tz != nullptr ? tz : Um_None;
}

// ---------------------------------------------------------------------------
// Calendar arithmetic

const int days_in_month_table[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Entry 0 is a filler so that months 1 to 12 index the table directly. Both tables describe a
// common year, and the leap day is added by the functions that read them.
const int days_before_month_table[] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const char *const day_names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Floor division: the quotient rounded toward minus infinity, *r the
// remainder in 0 .. y-1 (y > 0).
int divmod(int x, int y, int *r) {
    int q = x / y;
    *r = x - q * y;
    // C++ division truncates toward zero, so a negative x can leave a negative remainder, which is
    // moved up by one y here. For x = -1 and y = 60 the first result is 0 rest -1, corrected to -1
    // rest 59. As x is passed by value, r may point at the caller's own x, which the normalising
    // code makes use of.
    if (*r < 0) {
        --q;
        *r += y;
    }
    return q;
}

// 2000 is a leap year and 1900 is not. Year 0 counts as one too, which agrees with the 366 days
// that days_before_year gives it.
bool is_leap_year(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must already be 1 to 12, as it indexes the table unchecked. Validation and
// normalisation both settle the month before they ask for its length.
int days_in_month(int year, int month) {
    if (month == 2 && is_leap_year(year))
        return 29;
    return days_in_month_table[month];
}

// The leap day counts only once February is over: 59 days precede March in 2001 and 60 in 2000,
// while 31 precede February in both.
int days_before_month(int year, int month) {
    int days = days_before_month_table[month];
    if (month > 2 && is_leap_year(year))
        ++days;
    return days;
}

// Counts the days before 1 January of the year, so year 1 gives 0. For 2000 the sum is 1999 * 365
// + 499 - 19 + 4 = 730119.
int days_before_year(int year) {
    int y = year - 1;
    if (year >= 1)
        return y * 365 + y / 4 - y / 100 + y / 400;
    // Year 0 needs its own answer, because the truncating divisions above would give -365 and lose
    // its leap day. With -366, its 31 December has ordinal 0, directly before ordinal 1.
    return -366;
}

// For 1 March 2000 this is 730119 + 60 + 1 = 730180. No range is checked, and year 0 or 10000 also
// gives a usable number.
int date_to_ordinal(int year, int month, int day) {
    return days_before_year(year) + days_before_month(year, month) + day;
}

// Monday 0 .. Sunday 6; a floor remainder, so that the ordinal of year 0
// (which only the tuple of utctimetuple can reach) still gives 0 .. 6.
int weekday_of(int year, int month, int day) {
    int r;
    // Ordinal 1 was a Monday, and adding 6 makes it 7, with remainder 0. For 1 March 2000, 730180
    // + 6 leaves 2, a Wednesday.
    divmod(date_to_ordinal(year, month, day) + 6, 7, &r);
    return r;
}

// Inverts date_to_ordinal for ordinals from 1 up. The zero-based day number is split into whole
// cycles of 400, 100, 4 and 1 years, whose lengths are 146097, 36524, 1461 and 365 days, and what
// remains is the day within the year. No upper limit is applied, so callers must check the
// resulting year themselves.
void ordinal_to_date(int ordinal, int *year, int *month, int *day) {
    int r = ordinal - 1;
    int k400 = r / 146097;
    r %= 146097;
    int k100 = r / 36524;
    r %= 36524;
    int k4 = r / 1461;
    r %= 1461;
    int k1 = r / 365;
    r %= 365;
    *year = k400 * 400 + k100 * 100 + k4 * 4 + k1 + 1;
    // The last day of a 4-year or 400-year cycle divides out as a fifth year or century, although
    // it is still 31 December of the one before. Ordinal 1461 gives k1 = 4 and year 5, which is
    // corrected to 31 December of year 4.
    if (k1 == 4 || k100 == 4) {
        --*year;
        *month = 12;
        *day = 31;
        return;
    }
    // k1 == 3 marks the fourth year of its cycle. With k4 == 24 that is the last year of a
    // century, which is a leap year only when the century is the fourth one, k100 == 3.
    bool leap = k1 == 3 && (k4 != 24 || k100 == 3);
    *month = (r + 50) >> 5;
    // The shift above estimates the month and is either right or one too high. Day 46 of a common
    // year gives (46 + 50) >> 5 = 3, but 59 days precede March, so the month drops to 2, the
    // preceding days to 59 - 28 = 31, and the day becomes 16 February.
    int preceding = days_before_month_table[*month] + (*month > 2 && leap);
    if (preceding > r) {
        --*month;
        preceding -= days_in_month(*year, *month);
    }
    *day = r - preceding + 1;
}

// Monday of ISO week 1 of the year, as an ordinal.
int iso_week1_monday(int year) {
    // ISO week 1 is the one that contains the year's first Thursday. The code finds the Monday on
    // or before 1 January and moves on a week when 1 January falls on Friday to Sunday, where wd
    // is 4 to 6. In 2010 it was a Friday, so week 1 began on 4 January.
    int first = date_to_ordinal(year, 1, 1);
    int wd = (first + 6) % 7;
    int monday = first - wd;
    if (wd > 3)
        monday += 7;
    return monday;
}

// Carries an out-of-range month and day into the larger units. 0, or -1
// with OverflowError "date value out of range" (the fields may have
// changed by then).
int normalize_date(int *year, int *month, int *day) {
    // The month is settled first because days_in_month indexes a table with it. Months count from
    // 1, hence the subtraction before the division and the addition after it: month 14 of 2003
    // becomes month 2 of 2004.
    if (*month < 1 || *month > 12) {
        int r;
        *year += divmod(*month - 1, 12, &r);
        *month = r + 1;
    }
    int dim = days_in_month(*year, *month);
    if (*day < 1 || *day > dim) {
        // One day below or above the month is handled by direct steps, without going through
        // ordinals. These branches also leave sensible fields when the year runs out: 31 December
        // of year 0 or 1 January of year 10000, which datetime_utctimetuple goes on to use.
        if (*day == 0) {
            --*month;
            if (*month > 0) {
                *day = days_in_month(*year, *month);
            } else {
                --*year;
                *month = 12;
                *day = 31;
            }
        } else if (*day == dim + 1) {
            ++*month;
            *day = 1;
            if (*month > 12) {
                *month = 1;
                ++*year;
            }
        } else {
            // Any larger distance goes through the ordinal of the first of the month. Day 61 of
            // January 2001 is ordinal(1 January) - 1 + 61, which comes back as 2 March. The sum is
            // made in 64 bits so that it can be tested before it is narrowed for ordinal_to_date.
            long long ordinal = static_cast<long long>(date_to_ordinal(*year, *month, 1)) - 1 + *day;
            if (ordinal < 1 || ordinal > INT_MAX)
                goto out_of_range;
            ordinal_to_date(static_cast<int>(ordinal), year, month, day);
        }
    }
    // The carries may have moved the year past either limit, so this test comes after them and
    // covers all the paths above.
    if (*year >= MINYEAR && *year <= MAXYEAR)
        return 0;
out_of_range:
    UmErr_SetString(UmExc_OverflowError, "date value out of range");
    return -1;
}

// Carries each out-of-range field into the next larger one, then the
// date. 0, or -1 with OverflowError.
int normalize_date_and_time(int *year, int *month, int *day, int *hour, int *minute,
                            int *second, int *microsecond) {
    // The units are carried from the smallest to the largest, since each step can push the next
    // field out of range. Subtracting a microsecond from midnight on 1 March 2000 gives -1, which
    // turns into 999999 and then borrows through second 59, minute 59 and hour 23 to day 0, which
    // normalize_date makes 29 February.
    if (*microsecond < 0 || *microsecond > 999999)
        *second += divmod(*microsecond, 1000000, microsecond);
    if (*second < 0 || *second > 59)
        *minute += divmod(*second, 60, second);
    if (*minute < 0 || *minute > 59)
        *hour += divmod(*minute, 60, minute);
    if (*hour < 0 || *hour > 23)
        *day += divmod(*hour, 24, hour);
    return normalize_date(year, month, day);
}

// The fields of a datetime, as ints for arithmetic.
struct DateTimeFields {
    // Fields may lie outside their ranges while arithmetic is under way. They have to pass through
    // normalize before make_datetime_of, which would store them in bytes unchecked.
    int year, month, day, hour, minute, second, microsecond;
    int normalize() { return normalize_date_and_time(&year, &month, &day, &hour, &minute, &second, &microsecond); }
};

// Copies the fields out, so that the arithmetic never touches the state of the immutable object.
DateTimeFields fields_of(UmObject *dt) {
    TimeFields t = dt_time_of(dt);
    return {get_year(dt), get_month(dt), get_day(dt), t.hour, t.minute, t.second, t.microsecond};
}

// ---------------------------------------------------------------------------
// The C-level constructors. They check no ranges: callers have checked or
// normalised the fields.

UmObject *make_date(int year, int month, int day, UmTypeObject *type) {
    // Allocation goes through the given type, so a subclass gets an instance of its own type
    // without its constructor being run.
    UmObject *o = type->tp_alloc(type, 0);
    if (o == nullptr)
        return nullptr;
    DATE(o)->cached_hash = -1;
    DATE(o)->has_tzinfo = 0;
    set_date_bytes(DATE(o)->state, year, month, day);
    return o;
}

// The allocation slot of time and datetime: room for the tzinfo member
// only when `aware` is set.
template <typename Record>
UmObject *aware_alloc(UmTypeObject *type, int aware) {
    // A naive object ends just before tzinfo, so has_tzinfo must be set to match the `aware` value
    // given here. Setting it on an object allocated as naive would make readers and the
    // deallocator reach past the block.
    size_t size = aware ? sizeof(Record) : offsetof(Record, tzinfo);
    UmObject *o = static_cast<UmObject *>(UmObject_Malloc(size));
    if (o == nullptr)
        return UmErr_NoMemory();
    // The block comes straight from the allocator, so the header is filled in by hand. The
    // remaining members have no values yet, and make_time and make_datetime set them all before
    // the object is handed out.
    o->ob_refcnt = 1;
    o->ob_type = type;
    // A static type's instances count no reference to it, a script's do.
    if (type->tp_flags & UM_TPFLAGS_HEAPTYPE)
        Um_INCREF(type);
    return o;
}

// Awareness is decided by the tzinfo argument alone: None gives the short naive record, anything
// else the long one. The same value is passed to the allocator and stored as the flag, which keeps
// the two in agreement. The tzinfo must not be null; callers pass Um_None for no zone.
UmObject *make_time(int hour, int minute, int second, int us, UmObject *tzinfo, UmTypeObject *type) {
    int aware = tzinfo != Um_None;
    UmObject *o = type->tp_alloc(type, aware);
    if (o == nullptr)
        return nullptr;
    TIME(o)->cached_hash = -1;
    TIME(o)->has_tzinfo = static_cast<unsigned char>(aware);
    set_time_bytes(TIME(o)->state, hour, minute, second, us);
    if (aware) {
        // The argument is borrowed from the caller, and the object needs a reference of its own
        // for aware_dealloc to release.
        Um_INCREF(tzinfo);
        TIME(o)->tzinfo = tzinfo;
    }
    return o;
}

// Works like make_time, with the date bytes in front of the time bytes. The ints are narrowed to
// bytes as they stand, so an unnormalised field would be stored as a different value without an
// error.
UmObject *make_datetime(int year, int month, int day, int hour, int minute, int second, int us,
                        UmObject *tzinfo, UmTypeObject *type) {
    int aware = tzinfo != Um_None;
    UmObject *o = type->tp_alloc(type, aware);
    if (o == nullptr)
        return nullptr;
    DT(o)->cached_hash = -1;
    DT(o)->has_tzinfo = static_cast<unsigned char>(aware);
    set_date_bytes(DT(o)->state, year, month, day);
    set_time_bytes(DT(o)->state + DATE_STATE, hour, minute, second, us);
    if (aware) {
        Um_INCREF(tzinfo);
        DT(o)->tzinfo = tzinfo;
    }
    return o;
}

UmObject *make_datetime_of(const DateTimeFields &f, UmObject *tzinfo, UmTypeObject *type) {
    return make_datetime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond,
                         tzinfo, type);
}

// With `normalize` set, excess microseconds move into seconds and excess seconds into days. With 0
// the caller promises that both are already in range, and only the days limit is tested. Callers
// pass small sums or negated fields, so the int arithmetic on seconds has plenty of room.
UmObject *make_delta(int days, int seconds, int microseconds, int normalize, UmTypeObject *type) {
    if (normalize) {
        // Microseconds go first, because their carry can take the seconds out of range. Negating 1
        // day and 1 second arrives as -1, -1, 0: the seconds become 86399 with a carry of -1, and
        // the days become -2.
        if (microseconds < 0 || microseconds >= 1000000)
            seconds += divmod(microseconds, 1000000, &microseconds);
        if (seconds < 0 || seconds >= 24 * 3600) {
            // days may be near the int range here (a sum of two deltas).
            long long carry = divmod(seconds, 24 * 3600, &seconds);
            long long total = days + carry;
            if (total < -MAX_DELTA_DAYS || total > MAX_DELTA_DAYS) {
                // Within 32 bits: days is a sum of two in range, carry at most 2.
                UmErr_Format(UmExc_OverflowError, "days=%d; must have magnitude <= %d",
                             static_cast<int>(total), MAX_DELTA_DAYS);
                return nullptr;
            }
            days = static_cast<int>(total);
        }
    }
    // This also covers values that needed no carry above, such as a days count straight from
    // microseconds_to_delta.
    if (days < -MAX_DELTA_DAYS || days > MAX_DELTA_DAYS) {
        UmErr_Format(UmExc_OverflowError, "days=%d; must have magnitude <= %d", days,
                     MAX_DELTA_DAYS);
        return nullptr;
    }
    UmObject *o = type->tp_alloc(type, 0);
    if (o == nullptr)
        return nullptr;
    DELTA(o)->cached_hash = -1;
    DELTA(o)->days = days;
    DELTA(o)->seconds = seconds;
    DELTA(o)->microseconds = microseconds;
    return o;
}

UmObject *new_delta(int days, int seconds, int microseconds, int normalize) {
    return make_delta(days, seconds, microseconds, normalize, &Delta_Type);
}

// The microseconds factors, made by the initialiser.
UmObject *us_per_us;
UmObject *us_per_ms;
UmObject *us_per_second;
UmObject *us_per_minute;
UmObject *seconds_per_day;
UmObject *us_per_hour;
UmObject *us_per_day;
UmObject *us_per_week;

// The whole number of microseconds of a timedelta (a new int or long).
UmObject *delta_to_microseconds(UmObject *d) {
    // The largest timedelta is about 8.6e19 microseconds, more than 64 bits hold, so the count is
    // built with number objects instead of C integers. The order is days to seconds, plus seconds,
    // to microseconds, plus microseconds.
    UmRef days(UmInt_FromLong(DELTA(d)->days));
    if (!days)
        return nullptr;
    UmRef x1(UmNumber_Multiply(days.get(), seconds_per_day));
    if (!x1)
        return nullptr;
    UmRef seconds(UmInt_FromLong(DELTA(d)->seconds));
    if (!seconds)
        return nullptr;
    UmRef x2(UmNumber_Add(x1.get(), seconds.get()));
    if (!x2)
        return nullptr;
    UmRef x3(UmNumber_Multiply(x2.get(), us_per_second));
    if (!x3)
        return nullptr;
    UmRef us(UmInt_FromLong(DELTA(d)->microseconds));
    if (!us)
        return nullptr;
    return UmNumber_Add(x3.get(), us.get());
}

// A 32-bit int of a divmod part, or -1 with OverflowError (callers look at
// the error indicator).
long long_part(UmObject *part) {
    // Number arithmetic may yield either the short int or the long type for the same small value,
    // so both have to be read.
    if (UmInt_Check(part))
        return UmInt_AsLong(part);
    return UmLong_AsLong(part);
}

// Splits a count of microseconds of any size by two divisions with floor remainders. A count of -1
// gives -1 seconds rest 999999, and then -1 days rest 86399. The parts are thus in normal form
// already, and make_delta is called without normalising, to check the days limit and build an
// object of `type`.
UmObject *microseconds_to_delta(UmObject *x, UmTypeObject *type) {
    UmRef qr(UmNumber_Divmod(x, us_per_second));
    if (!qr)
        return nullptr;
    // The items are borrowed from the result tuples, so `qr` and `ds` have to stay alive while
    // their parts are in use.
    UmObject *q = UmTuple_GET_ITEM(qr.get(), 0);
    long microseconds = long_part(UmTuple_GET_ITEM(qr.get(), 1));
    if (microseconds == -1 && UmErr_Occurred())
        return nullptr;
    UmRef ds(UmNumber_Divmod(q, seconds_per_day));
    if (!ds)
        return nullptr;
    long days = long_part(UmTuple_GET_ITEM(ds.get(), 0));
    if (days == -1 && UmErr_Occurred())
        return nullptr;
    long seconds = long_part(UmTuple_GET_ITEM(ds.get(), 1));
    if (seconds == -1 && UmErr_Occurred())
        return nullptr;
    return make_delta(days, seconds, microseconds, 0, type);
}

// ---------------------------------------------------------------------------
// Time-zone callbacks

enum OffsetKind { OFFSET_KIND_ERROR, OFFSET_KIND_NOT_TEMPORAL, OFFSET_KIND_NAIVE, OFFSET_KIND_AWARE };

// tzinfo.NAME(arg) as whole minutes: *is_none set for a None answer (or a
// None tzinfo). Returns the minutes, or -1 with the error set (-1 is also
// a valid offset: callers look at the error indicator).
int call_offset_method(UmObject *tzinfo, const char *name, UmObject *arg, int *is_none) {
    *is_none = 0;
    if (tzinfo == Um_None) {
        *is_none = 1;
        return 0;
    }
    // This runs script code, which may raise or return anything, so the answer is checked for its
    // type, for whole minutes and for its range before it is used.
    UmRef u(UmObject_CallMethod(tzinfo, name, "O", arg));
    if (!u)
        return -1;
    if (u.get() == Um_None) {
        *is_none = 1;
        return 0;
    }
    if (!is_delta(u.get())) {
        UmErr_Format(UmExc_TypeError, "tzinfo.%s() must return None or timedelta, not '%s'",
                     name, u->ob_type->tp_name);
        return -1;
    }
    UmDeltaObject *d = DELTA(u.get());
    int minutes;
    // An offset outside -1 or 0 days cannot be valid, and multiplying a large days count by 86400
    // would overflow. Such answers are all mapped to 1440, which the range test below refuses.
    if (d->days < -1 || d->days > 0) {
        minutes = 1440;
    } else {
        // Minus five hours arrives as days -1 and seconds 68400. The total is -86400 + 68400 =
        // -18000 seconds, or -300 minutes.
        int total = d->days * 86400 + d->seconds;
        int r;
        minutes = divmod(total, 60, &r);
        if (r != 0 || d->microseconds != 0) {
            UmErr_Format(UmExc_ValueError, "tzinfo.%s() must return a whole number of minutes",
                         name);
            return -1;
        }
    }
    // The offset must be smaller than one day in either direction. Exactly minus one day, stored
    // as days -1 and seconds 0, comes out as -1440 and is refused here. Calendar code relies on
    // this limit, as such a shift moves a date by no more than one day.
    if (minutes < -1439 || minutes > 1439) {
        UmErr_Format(UmExc_ValueError, "tzinfo.%s() returned %d; must be in -1439 .. 1439", name,
                     minutes);
        return -1;
    }
    return minutes;
}

// tzinfo.tzname(arg): None or a str (new reference), or null.
UmObject *call_tzname(UmObject *tzinfo, UmObject *arg) {
    if (tzinfo == Um_None)
        Um_RETURN_NONE;
    UmObject *result = UmObject_CallMethod(tzinfo, "tzname", "O", arg);
    // The result is owned here, so it has to be released on the error path, and only after its
    // type name has gone into the message.
    if (result != nullptr && result != Um_None && !UmString_Check(result)) {
        UmErr_Format(UmExc_TypeError, "tzinfo.tzname() must return None or a string, not '%s'",
                     result->ob_type->tp_name);
        Um_DECREF(result);
        return nullptr;
    }
    return result;
}

// The utcoffset or dst method of a time or datetime: None, a timedelta,
// or null.
UmObject *offset_as_delta(UmObject *self, const char *name, UmObject *arg) {
    UmObject *tz = tzinfo_member(self);
    if (tz != nullptr && tz != Um_None) {
        int is_none;
        // Going through whole minutes applies the checks of call_offset_method before the script
        // sees the value. The timedelta is then rebuilt in normal form: -300 minutes are passed as
        // -18000 seconds and become days -1, seconds 68400.
        int minutes = call_offset_method(tz, name, arg, &is_none);
        if (minutes == -1 && UmErr_Occurred())
            return nullptr;
        if (!is_none)
            return new_delta(0, minutes * 60, 0, 1);
    }
    Um_RETURN_NONE;
}

OffsetKind classify_offset(UmObject *o, UmObject *arg, int *offset) {
    *offset = 0;
    // tzinfo_member gives null for a naive object, a plain date and an unrelated object alike. The
    // type tests in the null branch separate the first two, which count as naive, from the last. A
    // datetime passes the is_date test.
    UmObject *tz = tzinfo_member(o);
    if (tz == Um_None)
        return OFFSET_KIND_NAIVE;
    if (tz == nullptr) {
        if (is_time(o) || is_date(o))
            return OFFSET_KIND_NAIVE;
        return OFFSET_KIND_NOT_TEMPORAL;
    }
    int is_none;
    *offset = call_offset_method(tz, "utcoffset", arg, &is_none);
    if (*offset == -1 && UmErr_Occurred())
        return OFFSET_KIND_ERROR;
    // A tzinfo whose utcoffset answers None makes the object naive, with the offset left at 0. An
    // aware object with offset 0 is a different kind, and comparisons depend on the distinction.
    return is_none ? OFFSET_KIND_NAIVE : OFFSET_KIND_AWARE;
}

// Appends ", tzinfo=<repr of tz>" inside the closing parenthesis of repr
// (stolen). A new str, or null.
UmObject *add_tzinfo_to_repr(UmObject *repr, UmObject *tz) {
    // Taking ownership first means that the early returns also release the text. A null repr from
    // a failed caller passes through as null.
    UmRef text(repr);
    if (!text || tz == Um_None)
        return text.release();
    UmRef tz_repr(UmObject_Repr(tz));
    if (!tz_repr)
        return nullptr;
    // One character less is copied, which drops the closing parenthesis. It is put back after the
    // tzinfo, so datetime.time(1, 2) grows into datetime.time(1, 2, tzinfo=...).
    UmObject *result =
        UmString_FromStringAndSize(UmString_AS_STRING(text.get()), UmString_GET_SIZE(text.get()) - 1);
    UmString_ConcatAndDel(&result, UmString_FromString(", tzinfo="));
    UmString_Concat(&result, tz_repr.get());
    UmString_ConcatAndDel(&result, UmString_FromString(")"));
    return result;
}

// "+HH<sep>MM" or "-HH<sep>MM" of an offset in minutes.
void format_offset(char *buffer, size_t size, int minutes, const char *separator) {
    // The sign is taken off before dividing, because / and % on a negative number would give two
    // negative parts. An offset of -90 with ":" as separator gives -01:30.
    char sign = '+';
    if (minutes < 0) {
        sign = '-';
        minutes = -minutes;
    }
    UmOS_snprintf(buffer, size, "%c%02d%s%02d", sign, minutes / 60, separator, minutes % 60);
}

// The text of the utcoffset of an aware object appended to `text`
// (stolen) with `separator`, or the text unchanged. Null on error.
UmObject *append_offset(UmObject *text, UmObject *tz, UmObject *arg, const char *separator) {
    // The text is owned from here on, so a failing utcoffset call releases it. A null text from a
    // failed formatter comes back as null without any callback.
    UmRef result(text);
    if (!result || tz == nullptr || tz == Um_None)
        return result.release();
    int is_none;
    int minutes = call_offset_method(tz, "utcoffset", arg, &is_none);
    if (minutes == -1 && UmErr_Occurred())
        return nullptr;
    // A zone that gives no offset leaves the text as for a naive object, without a "+00:00".
    if (is_none)
        return result.release();
    char buffer[100];
    format_offset(buffer, sizeof buffer, minutes, separator);
    UmObject *s = result.release();
    UmString_ConcatAndDel(&s, UmString_FromString(buffer));
    return s;
}

UmObject *import_time_module() { return UmImport_ImportModule("time"); }

// Expands %z and %Z of `format` for the object, then formats the time
// tuple with time.strftime. A new str, or null.
UmObject *expand_strftime(UmObject *object, UmObject *format, UmObject *timetuple, UmObject *arg) {
    // The year is read from the tuple and not from the object, so a timetuple method overridden by
    // a subclass is the one that counts.
    UmRef year_item(UmSequence_GetItem(timetuple, 0));
    if (!year_item)
        return nullptr;
    long year = UmInt_AsLong(year_item.get());
    if (year == -1 && UmErr_Occurred())
        return nullptr;
    if (year < 1900) {
        UmErr_Format(UmExc_ValueError,
                     "year=%ld is before 1900; the datetime strftime() methods require year >= 1900",
                     year);
        return nullptr;
    }
    const char *pin = UmString_AS_STRING(format);
    long long flen = UmString_GET_SIZE(format);
    // The output buffer takes an int size of flen + 1, so longer formats are refused before the
    // cast.
    if (flen >= INT_MAX)
        return UmErr_NoMemory();
    UmOutputBuffer out(static_cast<int>(flen + 1));
    if (!out.ok())
        return nullptr;
    long long used = 0;
    // Both replacements stay null until their directive first appears, so the zone is asked only
    // if the format needs it, and once however often the directive is repeated.
    UmRef zreplacement, Zreplacement;
    UmObject *tz = tzinfo_member(object);
    auto copy = [&](const char *p, long long n) -> int {
        // `used` is the number of bytes written so far. A replacement may be far longer than its
        // two-character directive, so the buffer doubles until the piece fits.
        while (used + n > out.size())
            if (out.grow_doubling() < 0)
                return -1;
        memcpy(out.data() + used, p, static_cast<size_t>(n));
        used += n;
        return 0;
    };
    for (long long i = 0; i < flen; i++) {
        char ch = pin[i];
        if (ch != '%') {
            if (copy(&ch, 1) < 0)
                return nullptr;
            continue;
        }
        // A lone % at the end has no directive to read, and stopping here keeps the next access
        // inside the format.
        if (i + 1 >= flen) {
            UmErr_SetString(UmExc_ValueError, "strftime format ends with raw %");
            return nullptr;
        }
        char next = pin[++i];
        if (next == 'z') {
            if (!zreplacement) {
                // Starts as the empty string, which is what %z becomes for a naive object or a
                // zone whose utcoffset answers None.
                zreplacement.reset(UmString_FromString(""));
                if (!zreplacement)
                    return nullptr;
                if (tz != nullptr && tz != Um_None) {
                    int is_none;
                    int minutes = call_offset_method(tz, "utcoffset", arg, &is_none);
                    if (minutes == -1 && UmErr_Occurred())
                        return nullptr;
                    if (!is_none) {
                        char buffer[100];
                        // Without a separator the offset reads "+HHMM": 330 minutes become +0530.
                        format_offset(buffer, sizeof buffer, minutes, "");
                        zreplacement.reset(UmString_FromString(buffer));
                        if (!zreplacement)
                            return nullptr;
                    }
                }
            }
            if (copy(UmString_AS_STRING(zreplacement.get()), UmString_GET_SIZE(zreplacement.get())) < 0)
                return nullptr;
        } else if (next == 'Z') {
            if (!Zreplacement) {
                Zreplacement.reset(UmString_FromString(""));
                if (!Zreplacement)
                    return nullptr;
                if (tz != nullptr && tz != Um_None) {
                    // The name comes from script code, but call_tzname has made sure that it is
                    // None or a str. None leaves the empty replacement in place.
                    UmRef name(call_tzname(tz, arg));
                    if (!name)
                        return nullptr;
                    if (name.get() != Um_None) {
                        // A "%" in the name must reach time.strftime as a literal.
                        Zreplacement.reset(UmObject_CallMethod(name.get(), "replace", "ss", "%", "%%"));
                        if (!Zreplacement)
                            return nullptr;
                    }
                }
            }
            if (copy(UmString_AS_STRING(Zreplacement.get()), UmString_GET_SIZE(Zreplacement.get())) < 0)
                return nullptr;
        } else {
            // Other directives are left for time.strftime and copied as a pair. Consuming both
            // characters matters for "%%z": the two percent signs stay together and the z is then
            // plain text. `i` already points at the second character, hence the step back.
            if (copy(pin + i - 1, 2) < 0)
                return nullptr;
        }
    }
    UmRef expanded(out.finish(static_cast<int>(used)));
    if (!expanded)
        return nullptr;
    UmRef time(import_time_module());
    if (!time)
        return nullptr;
    // Everything but the zone directives is formatted by the time module, from the tuple the
    // caller supplied.
    return UmObject_CallMethod(time.get(), "strftime", "OO", expanded.get(), timetuple);
}

UmObject *make_struct_time(int y, int m, int d, int hh, int mm, int ss, int dst_flag) {
    // The weekday and the day of the year are derived here, so callers pass the calendar fields
    // and the daylight flag only. For 1 March 2000 they are 2 and 60 + 1 = 61. The doubled
    // parentheses in the format make one argument that is a tuple of nine.
    UmRef time(import_time_module());
    if (!time)
        return nullptr;
    return UmObject_CallMethod(time.get(), "struct_time", "((iiiiiiiii))", y, m, d, hh, mm, ss,
                               weekday_of(y, m, d), days_before_month(y, m) + d, dst_flag);
}

// The pickle-form state of the constructors is checked as the field
// constructors check their arguments: the same messages, 0 or -1.
int check_date_fields(int year, int month, int day) {
    if (year < MINYEAR || year > MAXYEAR) {
        UmErr_SetString(UmExc_ValueError, "year is out of range");
        return -1;
    }
    // The month has to pass before the day is tested, because days_in_month uses it as a table
    // index.
    if (month < 1 || month > 12) {
        UmErr_SetString(UmExc_ValueError, "month must be in 1..12");
        return -1;
    }
    if (day < 1 || day > days_in_month(year, month)) {
        UmErr_SetString(UmExc_ValueError, "day is out of range for month");
        return -1;
    }
    return 0;
}

int check_time_fields(int hour, int minute, int second, int microsecond) {
    if (hour < 0 || hour > 23) {
        UmErr_SetString(UmExc_ValueError, "hour must be in 0..23");
        return -1;
    }
    if (minute < 0 || minute > 59) {
        UmErr_SetString(UmExc_ValueError, "minute must be in 0..59");
        return -1;
    }
    if (second < 0 || second > 59) {
        UmErr_SetString(UmExc_ValueError, "second must be in 0..59");
        return -1;
    }
    if (microsecond < 0 || microsecond > 999999) {
        UmErr_SetString(UmExc_ValueError, "microsecond must be in 0..999999");
        return -1;
    }
    return 0;
}

// Instances of tzinfo subclasses pass. Objects that merely offer the same methods do not, since
// later code relies on the type having been checked.
int check_tzinfo_argument(UmObject *tz) {
    if (tz == Um_None || is_tzinfo(tz))
        return 0;
    UmErr_Format(UmExc_TypeError, "tzinfo argument must be None or of a tzinfo subclass, not type '%s'",
                 tz->ob_type->tp_name);
    return -1;
}

// A rich comparison answer from the sign of a difference.
UmObject *diff_to_bool(long long diff, int op) {
    // Only the sign of the difference matters, so results of memcmp can be passed in as well as
    // numeric differences.
    bool answer = false;
    switch (op) {
    case Um_LT: answer = diff < 0; break;
    case Um_LE: answer = diff <= 0; break;
    case Um_EQ: answer = diff == 0; break;
    case Um_NE: answer = diff != 0; break;
    case Um_GT: answer = diff > 0; break;
    case Um_GE: answer = diff >= 0; break;
    }
    return UmBool_FromLong(answer);
}

// EQ False, NE True, the orderings TypeError "can't compare %s to %s".
UmObject *cmperror(UmObject *a, UmObject *b, int op) {
    if (op == Um_EQ || op == Um_NE)
        return UmBool_FromLong(op == Um_NE);
    UmErr_Format(UmExc_TypeError, "can't compare %s to %s", a->ob_type->tp_name,
                 b->ob_type->tp_name);
    return nullptr;
}

// The hash of a state string (or of its 1-tuple for a date); -1 with the
// error set.
long hash_of_state(const unsigned char *state, int size, bool in_tuple) {
    UmRef s(UmString_FromStringAndSize(reinterpret_cast<const char *>(state), size));
    if (!s)
        return -1;
    // A date hashes a tuple around its state, while times and naive datetimes hash the state
    // string itself. Callers keep -1 as the mark for a hash not computed, so a failure is retried
    // on the next call.
    if (!in_tuple)
        return UmObject_Hash(s.get());
    UmRef t(UmTuple_Pack(1, s.get()));
    if (!t)
        return -1;
    return UmObject_Hash(t.get());
}

UmObject *state_string(const unsigned char *state, int size) {
    return UmString_FromStringAndSize(reinterpret_cast<const char *>(state), size);
}

// A new str formatted with field widths (which the str formatter lacks).
// The texts here are short: dates, times and their separators.
__attribute__((format(printf, 1, 2))) UmObject *padded_text(const char *format, ...) {
    char buffer[128];
    va_list va;
    va_start(va, format);
    // The size limit makes a longer text end at the buffer instead of running past it.
    UmOS_vsnprintf(buffer, sizeof buffer, format, va);
    va_end(va);
    return UmString_FromString(buffer);
}

// ---------------------------------------------------------------------------
// timedelta

// One constructor argument added to `sum` (a new reference replaces it):
// num * factor microseconds, the fraction of a float's microseconds
// collected in *leftover.
UmObject *accumulate(const char *tag, UmObject *sum, UmObject *num, UmObject *factor, double *leftover) {
    // Whole numbers are multiplied exactly, with no rounding and no effect on the leftover.
    if (UmInt_Check(num) || UmLong_Check(num)) {
        UmRef product(UmNumber_Multiply(num, factor));
        if (!product)
            return nullptr;
        return UmNumber_Add(sum, product.get());
    }
    if (UmFloat_Check(num)) {
        double x = UmFloat_AsDouble(num);
        if (x == -1.0 && UmErr_Occurred())
            return nullptr;
        // modf and the long conversion would read a NaN as 0, and the
        // fractions would then add up to a NaN that no integer holds.
        if (x != x) {
            UmErr_SetString(UmExc_OverflowError, "cannot convert float NaN to long");
            return nullptr;
        }
        double whole;
        // The whole part is multiplied as an integer, so large floats lose nothing further. Only
        // the fraction goes through floating point: 1.25 seconds add 1000000 and then 0.25 *
        // 1000000 = 250000.
        double frac = modf(x, &whole);
        UmRef w(UmLong_FromDouble(whole));
        if (!w)
            return nullptr;
        UmRef product(UmNumber_Multiply(w.get(), factor));
        if (!product)
            return nullptr;
        UmRef total(UmNumber_Add(sum, product.get()));
        if (!total)
            return nullptr;
        if (frac == 0.0)
            return total.release();
        // The factors up to a minute are ints and those from an hour up are longs, so the right
        // conversion has to be chosen.
        double dfactor = UmInt_Check(factor) ? static_cast<double>(UmInt_AsLong(factor)) : UmLong_AsDouble(factor);
        double whole2;
        double frac2 = modf(dfactor * frac, &whole2);
        UmRef w2(UmLong_FromDouble(whole2));
        if (!w2)
            return nullptr;
        *leftover += frac2;
        // The part below a microsecond stays in *leftover, so that the fractions of all arguments
        // are rounded once together. With microseconds=0.5 and milliseconds=0.0625, the whole
        // parts are 0 and 62, and the two halves left over make one more microsecond, 63 in all.
        return UmNumber_Add(total.get(), w2.get());
    }
    UmErr_Format(UmExc_TypeError, "unsupported type for timedelta %s component: %s", tag,
                 num->ob_type->tp_name);
    return nullptr;
}

UmObject *delta_new(UmTypeObject *type, UmObject *args, UmObject *kw) {
    // The first three positions must remain days, seconds, microseconds: delta_reduce and
    // delta_repr write their arguments in that order.
    static const char *const keywords[] = {"days", "seconds", "microseconds", "milliseconds",
                                           "minutes", "hours", "weeks", nullptr};
    UmObject *day = nullptr, *second = nullptr, *us = nullptr, *ms = nullptr;
    UmObject *minute = nullptr, *hour = nullptr, *week = nullptr;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|OOOOOOO:__new__", keywords, &day, &second, &us,
                                     &ms, &minute, &hour, &week))
        return nullptr;
    UmRef sum(UmInt_FromLong(0));
    if (!sum)
        return nullptr;
    double leftover = 0.0;
    // Pairs each argument with the microseconds in its unit. An argument that was not given stays
    // null and is skipped. The factors must have been made by make_factors before this runs.
    const struct {
        const char *tag;
        UmObject *value;
        UmObject *factor;
    } parts[] = {
        {"microseconds", us, us_per_us}, {"milliseconds", ms, us_per_ms},
        {"seconds", second, us_per_second}, {"minutes", minute, us_per_minute},
        {"hours", hour, us_per_hour}, {"days", day, us_per_day}, {"weeks", week, us_per_week},
    };
    for (const auto &p : parts) {
        if (p.value == nullptr)
            continue;
        // The old sum is still held while accumulate reads it, and is released when the new one
        // takes its place.
        sum.reset(accumulate(p.tag, sum.get(), p.value, p.factor, &leftover));
        if (!sum)
            return nullptr;
    }
    if (leftover != 0.0) {
        // Rounds half away from zero: 0.5 gives floor(1.0) = 1, -0.5 gives ceil(-1.0) = -1, and
        // 0.4 gives 0.
        double whole = leftover < 0.0 ? ceil(leftover - 0.5) : floor(leftover + 0.5);
        // The fractions of seven arguments add up to less than 7.
        UmRef extra(UmLong_FromLong(static_cast<long>(whole)));
        if (!extra)
            return nullptr;
        sum.reset(UmNumber_Add(sum.get(), extra.get()));
        if (!sum)
            return nullptr;
    }
    // The total is a single count of microseconds here, so mixed signs between arguments have
    // cancelled out before the split. The result has the requested type, which keeps subclasses
    // working.
    return microseconds_to_delta(sum.get(), type);
}

// The operand of either side may be foreign, so both are checked. Two seconds fields add up to at
// most 172798 and two microseconds fields to 1999998, which one normalisation brings back into
// range. The result is a plain timedelta even for subclass operands.
UmObject *delta_add(UmObject *a, UmObject *b) {
    if (is_delta(a) && is_delta(b)) {
        UmDeltaObject *x = DELTA(a), *y = DELTA(b);
        // Each days field is within a billion: the sum fits an int.
        return new_delta(x->days + y->days, x->seconds + y->seconds,
                         x->microseconds + y->microseconds, 1);
    }
    Um_RETURN_NOTIMPLEMENTED;
}

// Negated seconds and microseconds fall below 0, so the result has to be normalised. Negating
// timedelta.max raises OverflowError: its carries take the days to -1000000000, one past the
// limit.
UmObject *delta_negative(UmObject *a) {
    return new_delta(-DELTA(a)->days, -DELTA(a)->seconds, -DELTA(a)->microseconds, 1);
}

// Makes a new plain timedelta, so a subclass instance does not come back as itself. The fields are
// in normal form and need no carry.
UmObject *delta_positive(UmObject *a) {
    return new_delta(DELTA(a)->days, DELTA(a)->seconds, DELTA(a)->microseconds, 0);
}

// In normal form a duration is negative exactly when its days are, so the other fields need no
// look.
UmObject *delta_abs(UmObject *a) {
    return DELTA(a)->days < 0 ? delta_negative(a) : delta_positive(a);
}

UmObject *delta_subtract(UmObject *a, UmObject *b) {
    if (is_delta(a) && is_delta(b)) {
        UmRef minus_b(UmNumber_Negative(b));
        if (!minus_b)
            return nullptr;
        return delta_add(a, minus_b.get());
    }
    Um_RETURN_NOTIMPLEMENTED;
}

// delta * n, exactly, from the microsecond count; `op` combines the count
// with n.
UmObject *delta_int_op(UmObject *delta, UmObject *n, UmObject *(*op)(UmObject *, UmObject *)) {
    // Works on the whole count, so nothing is lost between days, seconds and microseconds, and the
    // days limit is checked when the result is split again. An error raised by `op` is passed on.
    UmRef us(delta_to_microseconds(delta));
    if (!us)
        return nullptr;
    UmRef result(op(us.get(), n));
    if (!result)
        return nullptr;
    return microseconds_to_delta(result.get(), &Delta_Type);
}

bool is_integer(UmObject *o) { return UmInt_Check(o) || UmLong_Check(o); }

// Either order is accepted, delta * 3 and 3 * delta. A float factor is not supported and gives
// NotImplemented.
UmObject *delta_multiply(UmObject *a, UmObject *b) {
    if (is_delta(a) && is_integer(b))
        return delta_int_op(a, b, UmNumber_Multiply);
    if (is_integer(a) && is_delta(b))
        return delta_int_op(b, a, UmNumber_Multiply);
    Um_RETURN_NOTIMPLEMENTED;
}

// Classic and floor division alike: the floor of the exact count.
UmObject *delta_divide(UmObject *a, UmObject *b) {
    // Only a timedelta divided by an integer is defined. The floor applies to the microseconds: -1
    // microsecond divided by 2 is -1 microsecond, not 0.
    if (is_delta(a) && is_integer(b))
        return delta_int_op(a, b, UmNumber_FloorDivide);
    Um_RETURN_NOTIMPLEMENTED;
}

int delta_nonzero(UmObject *a) {
    return DELTA(a)->days != 0 || DELTA(a)->seconds != 0 || DELTA(a)->microseconds != 0;
}

// With both sides in normal form, the first differing field decides, from days down to
// microseconds. For a foreign operand cmperror answers == and != and refuses the orderings.
UmObject *delta_richcompare(UmObject *a, UmObject *b, int op) {
    if (!is_delta(b))
        return cmperror(a, b, op);
    long long diff = static_cast<long long>(DELTA(a)->days) - DELTA(b)->days;
    if (diff == 0) {
        diff = DELTA(a)->seconds - DELTA(b)->seconds;
        if (diff == 0)
            diff = DELTA(a)->microseconds - DELTA(b)->microseconds;
    }
    return diff_to_bool(diff, op);
}

// Hashes the three fields as a tuple, which agrees with equality because equal durations have
// equal fields. If hashing fails, -1 is stored and returned, and the next call tries again.
long delta_hash(UmObject *a) {
    UmDeltaObject *d = DELTA(a);
    if (d->cached_hash == -1) {
        UmRef t(Um_BuildValue("iii", d->days, d->seconds, d->microseconds));
        if (!t)
            return -1;
        d->cached_hash = UmObject_Hash(t.get());
    }
    return d->cached_hash;
}

// Trailing zero fields are left out, yet seconds are shown when only microseconds are set, because
// the constructor reads them by position: datetime.timedelta(0, 0, 5).
UmObject *delta_repr(UmObject *a) {
    UmDeltaObject *d = DELTA(a);
    const char *name = a->ob_type->tp_name;
    if (d->microseconds != 0)
        return UmString_FromFormat("%s(%d, %d, %d)", name, d->days, d->seconds, d->microseconds);
    if (d->seconds != 0)
        return UmString_FromFormat("%s(%d, %d)", name, d->days, d->seconds);
    return UmString_FromFormat("%s(%d)", name, d->days);
}

// Only the days carry a sign, and the clock part counts forward from there: minus one microsecond
// prints as "-1 day, 23:59:59.999999". Hours are not padded, and microseconds appear only when
// they are not 0.
UmObject *delta_str(UmObject *a) {
    UmDeltaObject *d = DELTA(a);
    char buffer[100];
    size_t used = 0;
    auto put = [&](int n) -> bool {
        // A negative result or one that fills the remaining room means failure or truncation.
        // Checking before `used` grows keeps the next write inside the buffer.
        if (n < 0 || static_cast<size_t>(n) >= sizeof buffer - used) {
            UmErr_SetString(UmExc_SystemError, "goofy result from UmOS_snprintf");
            return false;
        }
        used += static_cast<size_t>(n);
        return true;
    };
    if (d->days != 0 &&
        !put(UmOS_snprintf(buffer + used, sizeof buffer - used, "%d day%s, ", d->days,
                           (d->days == 1 || d->days == -1) ? "" : "s")))
        return nullptr;
    if (!put(UmOS_snprintf(buffer + used, sizeof buffer - used, "%d:%02d:%02d", d->seconds / 3600,
                           (d->seconds / 60) % 60, d->seconds % 60)))
        return nullptr;
    if (d->microseconds != 0 &&
        !put(UmOS_snprintf(buffer + used, sizeof buffer - used, ".%06d", d->microseconds)))
        return nullptr;
    return UmString_FromStringAndSize(buffer, static_cast<int>(used));
}

// The pickle form is the type with three ints, which delta_new takes as its first three positional
// arguments. No state string is involved, unlike for the other value types.
UmObject *delta_reduce(UmObject *a, UmObject *) {
    return Um_BuildValue("O(iii)", a->ob_type, DELTA(a)->days, DELTA(a)->seconds,
                         DELTA(a)->microseconds);
}

// The members are read straight from the record. They must stay read-only, since a change would
// leave a stale cached hash and could break the normal form.
UmMemberDef delta_members[] = {
    {const_cast<char *>("days"), T_INT, offsetof(UmDeltaObject, days), READONLY,
     const_cast<char *>("Number of days.")},
    {const_cast<char *>("seconds"), T_INT, offsetof(UmDeltaObject, seconds), READONLY,
     const_cast<char *>("Number of seconds (>= 0 and less than 1 day).")},
    {const_cast<char *>("microseconds"), T_INT, offsetof(UmDeltaObject, microseconds), READONLY,
     const_cast<char *>("Number of microseconds (>= 0 and less than 1 second).")},
    {nullptr, 0, 0, 0, nullptr},
};

UmMethodDef delta_methods[] = {
    {"__reduce__", UmCFunction_CAST(delta_reduce), METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Classic and floor division share one function, and no slot is given for true division.
UmNumberMethods delta_as_number = {
    .nb_add = delta_add,
    .nb_subtract = delta_subtract,
    .nb_multiply = delta_multiply,
    .nb_divide = delta_divide,
    .nb_negative = delta_negative,
    .nb_positive = delta_positive,
    .nb_absolute = delta_abs,
    .nb_nonzero = delta_nonzero,
    .nb_floor_divide = delta_divide,
};

// No allocation or deallocation slot is set, as the record holds no references and has a fixed
// size. Scripts may derive from the type: delta_new then builds the subclass, while the arithmetic
// returns plain timedeltas.
UmTypeObject Delta_Type = {
    .ob_refcnt = 1,
    .tp_name = "datetime.timedelta",
    .tp_basicsize = sizeof(UmDeltaObject),
    .tp_repr = delta_repr,
    .tp_as_number = &delta_as_number,
    .tp_hash = delta_hash,
    .tp_str = delta_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = "Difference between two datetime values.",
    .tp_richcompare = delta_richcompare,
    .tp_methods = delta_methods,
    .tp_members = delta_members,
    .tp_new = delta_new,
};

// ---------------------------------------------------------------------------
// date

// The pickle form of a constructor's arguments: one str of `size` bytes
// (and, for times and datetimes, an optional tzinfo). Returns the str
// (borrowed) or null when the arguments are not in that form.
UmObject *pickle_state(UmObject *args, int size, int max_items) {
    // Only the shape is tested here, the count of items and the type and exact length of the
    // first. The caller still has to check the bytes, since a script can pass any str of that
    // length.
    int n = UmTuple_GET_SIZE(args);
    if (n < 1 || n > max_items)
        return nullptr;
    UmObject *state = UmTuple_GET_ITEM(args, 0);
    if (!UmString_Check(state) || UmString_GET_SIZE(state) != size)
        return nullptr;
    return state;
}

const unsigned char *bytes_of(UmObject *str) {
    return reinterpret_cast<const unsigned char *>(UmString_AS_STRING(str));
}

UmObject *date_new(UmTypeObject *type, UmObject *args, UmObject *kw) {
    UmObject *state = pickle_state(args, DATE_STATE, 1);
    // The third byte is the month, so a value outside 1 to 12 means that this is not pickled
    // state. Such a str falls through to the normal argument parsing, which expects three ints and
    // reports the error.
    if (state != nullptr && bytes_of(state)[2] >= 1 && bytes_of(state)[2] <= 12) {
        const unsigned char *s = bytes_of(state);
        // The remaining bytes get the same checks as ordinary arguments, so a made-up state string
        // cannot create a date such as 31 February.
        if (check_date_fields((s[0] << 8) | s[1], s[2], s[3]) < 0)
            return nullptr;
        UmObject *o = type->tp_alloc(type, 0);
        if (o == nullptr)
            return nullptr;
        DATE(o)->cached_hash = -1;
        DATE(o)->has_tzinfo = 0;
        memcpy(DATE(o)->state, s, DATE_STATE);
        return o;
    }
    static const char *const keywords[] = {"year", "month", "day", nullptr};
    int year, month, day;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "iii", keywords, &year, &month, &day))
        return nullptr;
    // make_date checks nothing, so this has to come before it.
    if (check_date_fields(year, month, day) < 0)
        return nullptr;
    return make_date(year, month, day, type);
}

int date_ordinal(UmObject *d) { return date_to_ordinal(get_year(d), get_month(d), get_day(d)); }

// date.fromtimestamp(t): cls(year, month, day) of the local date of the
// timestamp, so the class's own constructor runs.
UmObject *date_from_timestamp(UmObject *cls, UmObject *args) {
    double timestamp;
    if (!UmArg_ParseTuple(args, "d:fromtimestamp", &timestamp))
        return nullptr;
    // The value -1 alone does not mean failure, so the error indicator is looked at as well.
    UmOS_time_t t = _UmTime_DoubleToTimet(timestamp);
    if (t == static_cast<UmOS_time_t>(-1) && UmErr_Occurred())
        return nullptr;
    time_t host = t;
    struct tm tm;
    // The C library counts years from 1900 and months from 0, which the call below corrects.
    if (localtime_r(&host, &tm) == nullptr) {
        UmErr_SetString(UmExc_ValueError, "timestamp out of range for platform localtime() function");
        return nullptr;
    }
    return UmObject_CallFunction(cls, const_cast<char *>("iii"), tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday);
}

UmObject *date_fromordinal(UmObject *cls, UmObject *args) {
    int ordinal;
    if (!UmArg_ParseTuple(args, "i:fromordinal", &ordinal))
        return nullptr;
    // ordinal_to_date works from 1 up. There is no test for the upper end here: the year may then
    // come out above 9999, and the date constructor called at the end refuses it.
    if (ordinal < 1) {
        UmErr_SetString(UmExc_ValueError, "ordinal must be >= 1");
        return nullptr;
    }
    int y, m, d;
    ordinal_to_date(ordinal, &y, &m, &d);
    return UmObject_CallFunction(cls, const_cast<char *>("iii"), y, m, d);
}

// cls.fromtimestamp(time.time()): a subclass's own fromtimestamp runs.
UmObject *date_today(UmObject *cls, UmObject *) {
    UmRef time(import_time_module());
    if (!time)
        return nullptr;
    UmRef now(UmObject_CallMethod(time.get(), "time", nullptr));
    if (!now)
        return nullptr;
    return UmObject_CallMethod(cls, "fromtimestamp", "O", now.get());
}

// Any month passed in must be 1 to 12, as it selects the name. The day is padded with a blank and
// the year with zeros, as in "Wed Mar  1 00:00:00 2000".
UmObject *ctime_text(int year, int month, int day, int hour, int minute, int second) {
    return padded_text("%s %s %2d %02d:%02d:%02d %04d", day_names[weekday_of(year, month, day)],
                               month_names[month - 1], day, hour, minute, second, year);
}

UmObject *date_ctime(UmObject *self, UmObject *) {
    return ctime_text(get_year(self), get_month(self), get_day(self), 0, 0, 0);
}

// A date has no time of day and no zone, so the clock fields are 0 and the daylight flag is -1 for
// unknown.
UmObject *date_timetuple(UmObject *self, UmObject *) {
    return make_struct_time(get_year(self), get_month(self), get_day(self), 0, 0, 0, -1);
}

// The format (a str) of a strftime method, or null.
UmObject *strftime_format(UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"format", nullptr};
    // The returned format is borrowed from the arguments, so it is valid as long as the caller's
    // args and kw are.
    UmObject *format;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "O!:strftime", keywords, &UmString_Type, &format))
        return nullptr;
    return format;
}

// Also the strftime of datetimes: the object's own timetuple, and its
// tzinfo (when it has one) asked with the object itself.
UmObject *date_strftime(UmObject *self, UmObject *args, UmObject *kw) {
    UmObject *format = strftime_format(args, kw);
    if (format == nullptr)
        return nullptr;
    // The method is looked up on the object, so a datetime supplies its own time fields here and a
    // subclass may supply its own tuple.
    UmRef tuple(UmObject_CallMethod(self, "timetuple", nullptr));
    if (!tuple)
        return nullptr;
    return expand_strftime(self, format, tuple.get(), self);
}

// The ISO year can differ from the calendar year near its ends. 1 January 2010 lies 3 days before
// week 1 of 2010, so it is counted from 29 December 2008 instead: 368 days are 52 weeks and 4
// days, giving (2009, 53, 5). At the other end, 31 December 2008 already belongs to the first week
// of 2009 and gives (2009, 1, 3).
UmObject *date_isocalendar(UmObject *self, UmObject *) {
    int year = get_year(self);
    int today = date_ordinal(self);
    int monday = iso_week1_monday(year);
    int day;
    int week = divmod(today - monday, 7, &day);
    if (week < 0) {
        --year;
        week = divmod(today - iso_week1_monday(year), 7, &day);
    } else if (week >= 52 && today >= iso_week1_monday(year + 1)) {
        ++year;
        week = 0;
    }
    return Um_BuildValue("iii", year, week + 1, day + 1);
}

UmObject *date_isoformat(UmObject *self, UmObject *) {
    return padded_text("%04d-%02d-%02d", get_year(self), get_month(self), get_day(self));
}

UmObject *date_isoweekday(UmObject *self, UmObject *) {
    return UmInt_FromLong(weekday_of(get_year(self), get_month(self), get_day(self)) + 1);
}

UmObject *date_toordinal(UmObject *self, UmObject *) { return UmInt_FromLong(date_ordinal(self)); }

UmObject *date_weekday(UmObject *self, UmObject *) {
    return UmInt_FromLong(weekday_of(get_year(self), get_month(self), get_day(self)));
}

// The constructor `construct` of the type with the fields in `tuple`
// (stolen) and type(self): its checks apply and a subclass keeps its type.
UmObject *call_constructor(newfunc construct, UmObject *self, UmObject *tuple) {
    if (tuple == nullptr)
        return nullptr;
    UmRef args(tuple);
    // The type's constructor function is called directly with self's type, so a subclass's own
    // __new__ does not run. No keywords are passed.
    return construct(self->ob_type, args.get(), nullptr);
}

// The variables start with the current fields and parsing overwrites those that were given. The
// combination is checked again by date_new: replacing only the month of 31 January with 2 raises
// ValueError.
UmObject *date_replace(UmObject *self, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"year", "month", "day", nullptr};
    int y = get_year(self), m = get_month(self), d = get_day(self);
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|iii:replace", keywords, &y, &m, &d))
        return nullptr;
    return call_constructor(date_new, self, Um_BuildValue("iii", y, m, d));
}

// Gives (type, (state,)), and date_new recognises the single four-byte str when the pickle is
// loaded. Format N hands the new string over to the tuple, so nothing has to be released here.
UmObject *date_reduce(UmObject *self, UmObject *) {
    return Um_BuildValue("(O(N))", self->ob_type, state_string(DATE(self)->state, DATE_STATE));
}

// Goes through the attribute, so a subclass that overrides isoformat changes its str as well.
UmObject *date_str(UmObject *self) { return UmObject_CallMethod(self, "isoformat", "()"); }

UmObject *date_repr(UmObject *self) {
    return UmString_FromFormat("%s(%d, %d, %d)", self->ob_type->tp_name, get_year(self),
                               get_month(self), get_day(self));
}

// date + days of a timedelta; the seconds are ignored. A plain date.
UmObject *date_plus_days(UmObject *date, int days) {
    int y = get_year(date), m = get_month(date);
    // The shifted day is left out of range on purpose, and normalize_date turns it into a date. 31
    // January 2001 plus 30 days is day 61, which becomes 2 March.
    long long sum = static_cast<long long>(get_day(date)) + days;
    // The day may be far outside the month; more than INT_MAX is out of
    // range in any case.
    if (sum > INT_MAX || sum < INT_MIN + 1) {
        UmErr_SetString(UmExc_OverflowError, "date value out of range");
        return nullptr;
    }
    int d = static_cast<int>(sum);
    if (normalize_date(&y, &m, &d) < 0)
        return nullptr;
    return make_date(y, m, d, &Date_Type);
}

UmObject *date_add(UmObject *a, UmObject *b) {
    // A datetime also passes is_date, so it has to be excluded first. Otherwise its time of day
    // would be dropped instead of datetime_add taking over.
    if (is_datetime(a) || is_datetime(b))
        Um_RETURN_NOTIMPLEMENTED;
    if (is_date(a) && is_delta(b))
        return date_plus_days(a, DELTA(b)->days);
    if (is_delta(a) && is_date(b))
        return date_plus_days(b, DELTA(a)->days);
    Um_RETURN_NOTIMPLEMENTED;
}

// Two dates differ by whole days, at most 3652058, so the timedelta needs neither carrying nor a
// range check. A timedelta on the right is subtracted by its days field alone, and a timedelta
// minus a date is not defined.
UmObject *date_subtract(UmObject *a, UmObject *b) {
    if (is_datetime(a) || is_datetime(b))
        Um_RETURN_NOTIMPLEMENTED;
    if (is_date(a) && is_date(b))
        return new_delta(date_ordinal(a) - date_ordinal(b), 0, 0, 0);
    if (is_date(a) && is_delta(b))
        return date_plus_days(a, -DELTA(b)->days);
    Um_RETURN_NOTIMPLEMENTED;
}

UmObject *date_richcompare(UmObject *a, UmObject *b, int op) {
    if (is_date(b))
        return diff_to_bool(memcmp(DATE(a)->state, DATE(b)->state, DATE_STATE), op);
    // An object of another kind that has a timetuple attribute gets NotImplemented, which lets its
    // own comparison answer. Everything else goes to cmperror.
    if (UmObject_HasAttrString(b, "timetuple"))
        Um_RETURN_NOTIMPLEMENTED;
    return cmperror(a, b, op);
}

// Dates do not change once made, so the hash is computed once. A failure leaves the cache at -1.
long date_hash(UmObject *self) {
    if (DATE(self)->cached_hash == -1)
        DATE(self)->cached_hash = hash_of_state(DATE(self)->state, DATE_STATE, true);
    return DATE(self)->cached_hash;
}

UmObject *date_year(UmObject *self, void *) { return UmInt_FromLong(get_year(self)); }
UmObject *date_month(UmObject *self, void *) { return UmInt_FromLong(get_month(self)); }
UmObject *date_day(UmObject *self, void *) { return UmInt_FromLong(get_day(self)); }

// No setters are given: the state bytes must not change after the hash has been cached. Datetimes
// inherit these three, since their state starts with the same bytes.
UmGetSetDef date_getset[] = {
    {const_cast<char *>("year"), date_year, nullptr, nullptr, nullptr},
    {const_cast<char *>("month"), date_month, nullptr, nullptr, nullptr},
    {const_cast<char *>("day"), date_day, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A datetime inherits the entries it does not replace itself, such as today, strftime, isocalendar
// and toordinal. Those functions therefore have to work on a datetime record too. The class
// methods build their result by calling the class, so they return subclass instances.
UmMethodDef date_methods[] = {
    {"fromtimestamp", UmCFunction_CAST(date_from_timestamp), METH_VARARGS | METH_CLASS,
     "timestamp -> local date from a POSIX timestamp (like time.time())."},
    {"fromordinal", UmCFunction_CAST(date_fromordinal), METH_VARARGS | METH_CLASS,
     "int -> date corresponding to a proleptic Gregorian ordinal."},
    {"today", UmCFunction_CAST(date_today), METH_NOARGS | METH_CLASS,
     "Current date or datetime:  same as self.__class__.fromtimestamp(time.time())."},
    {"ctime", UmCFunction_CAST(date_ctime), METH_NOARGS, "Return ctime() style string."},
    {"strftime", UmCFunction_CAST(date_strftime), METH_VARARGS | METH_KEYWORDS,
     "format -> strftime() style string."},
    {"timetuple", UmCFunction_CAST(date_timetuple), METH_NOARGS,
     "Return time tuple, compatible with time.localtime()."},
    {"isocalendar", UmCFunction_CAST(date_isocalendar), METH_NOARGS,
     "Return a 3-tuple containing ISO year, week number, and weekday."},
    {"isoformat", UmCFunction_CAST(date_isoformat), METH_NOARGS,
     "Return string in ISO 8601 format, YYYY-MM-DD."},
    {"isoweekday", UmCFunction_CAST(date_isoweekday), METH_NOARGS,
     "Return the day of the week represented by the date.\nMonday == 1 ... Sunday == 7"},
    {"toordinal", UmCFunction_CAST(date_toordinal), METH_NOARGS,
     "Return proleptic Gregorian ordinal.  January 1 of year 1 is day 1."},
    {"weekday", UmCFunction_CAST(date_weekday), METH_NOARGS,
     "Return the day of the week represented by the date.\nMonday == 0 ... Sunday == 6"},
    {"replace", UmCFunction_CAST(date_replace), METH_VARARGS | METH_KEYWORDS,
     "Return date with new specified fields."},
    {"__reduce__", UmCFunction_CAST(date_reduce), METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

UmNumberMethods date_as_number = {
    .nb_add = date_add,
    .nb_subtract = date_subtract,
};

// This is the base of DateTime_Type. Flagging it as a base type also lets scripts derive from it,
// in which case date_new and date_replace keep the subclass while arithmetic returns a plain date.
UmTypeObject Date_Type = {
    .ob_refcnt = 1,
    .tp_name = "datetime.date",
    .tp_basicsize = sizeof(UmDateObject),
    .tp_repr = date_repr,
    .tp_as_number = &date_as_number,
    .tp_hash = date_hash,
    .tp_str = date_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = "date(year, month, day) --> date object",
    .tp_richcompare = date_richcompare,
    .tp_methods = date_methods,
    .tp_getset = date_getset,
    .tp_new = date_new,
};

// ---------------------------------------------------------------------------
// tzinfo

UmObject *tzinfo_nogo(const char *name) {
    // The base class can be instantiated, but a zone method that the subclass has not overridden
    // ends in this error when it is called.
    UmErr_Format(UmExc_NotImplementedError, "a tzinfo subclass must implement %s()", name);
    return nullptr;
}

UmObject *tzinfo_tzname(UmObject *, UmObject *) { return tzinfo_nogo("tzname"); }
UmObject *tzinfo_utcoffset(UmObject *, UmObject *) { return tzinfo_nogo("utcoffset"); }
UmObject *tzinfo_dst(UmObject *, UmObject *) { return tzinfo_nogo("dst"); }

// The minutes of tz.NAME(dt), refusing None with `none_message`: 0 with
// *minutes set, or -1 with the error set.
int required_offset(UmObject *tz, const char *name, UmObject *dt, const char *none_message,
                    int *minutes) {
    int is_none;
    *minutes = call_offset_method(tz, name, dt, &is_none);
    // An offset of -1 minute is valid, so only the error indicator tells it from a failed call.
    if (*minutes == -1 && UmErr_Occurred())
        return -1;
    if (is_none) {
        UmErr_SetString(UmExc_ValueError, none_message);
        return -1;
    }
    return 0;
}

// Converts UTC fields to local time in two steps. It first adds the standard offset, which is
// utcoffset less dst, and then the daylight shift that applies at the standard time found. With a
// standard offset of -300 and a summer shift of 60, 12:30 UTC gives 07:30 and then 08:30.
UmObject *tzinfo_fromutc(UmObject *self, UmObject *dt) {
    if (!is_datetime(dt)) {
        UmErr_SetString(UmExc_TypeError, "fromutc: argument must be a datetime");
        return nullptr;
    }
    // The very same tzinfo object is required, not an equal one. Callers such as
    // datetime_astimezone therefore attach the target zone to the UTC fields before they call
    // this.
    if (!DT(dt)->has_tzinfo || DT(dt)->tzinfo != self) {
        UmErr_SetString(UmExc_ValueError, "fromutc: dt.tzinfo is not self");
        return nullptr;
    }
    int off, d1;
    if (required_offset(self, "utcoffset", dt, "fromutc: non-None utcoffset() result required", &off) < 0)
        return nullptr;
    if (required_offset(self, "dst", dt, "fromutc: non-None dst() result required", &d1) < 0)
        return nullptr;
    DateTimeFields f = fields_of(dt);
    // Only the minute has been changed, so normalising is needed only when it leaves 0 to 59. In
    // the example, 30 - 300 = -270 borrows five hours and leaves minute 30.
    f.minute += off - d1;
    if ((f.minute < 0 || f.minute > 59) && f.normalize() < 0)
        return nullptr;
    UmRef result(make_datetime_of(f, self, &DateTime_Type));
    if (!result)
        return nullptr;
    int d2;
    // The shift is asked again for the standard time just built, since the first answer was given
    // for UTC fields read as local ones and may belong to the other side of a change.
    if (required_offset(self, "dst", result.get(),
                        "fromutc: tz.dst() gaveinconsistent results; cannot convert", &d2) < 0)
        return nullptr;
    if (d2 == 0)
        return result.release();
    // `f` still holds the normalised standard time, so the shift is added once to the right base.
    f.minute += d2;
    if ((f.minute < 0 || f.minute > 59) && f.normalize() < 0)
        return nullptr;
    return make_datetime_of(f, self, &DateTime_Type);
}

// The result of self.NAME() when the attribute exists, else `fallback`
// (new references; the lookup error is cleared). Null on a failed call.
UmObject *call_if_present(UmObject *self, const char *name, UmObject *(*fallback)(UmObject *)) {
    UmRef method(UmObject_GetAttrString(self, name));
    if (!method) {
        // The failed lookup must not stay pending, because the fallback's result is returned as a
        // success.
        UmErr_Clear();
        return fallback(self);
    }
    return UmObject_CallObject(method.get(), nullptr);
}

UmObject *empty_tuple(UmObject *) { return UmTuple_New(0); }

// The instance dictionary when it is not empty, else None.
UmObject *instance_dict_or_none(UmObject *self) {
    // The pointer is null for a type whose instances have no dictionary, and the dictionary itself
    // may not exist yet. Both cases, and an empty dictionary, count as no state.
    UmObject **dictptr = _UmObject_GetDictPtr(self);
    if (dictptr != nullptr && *dictptr != nullptr && UmDict_Size(*dictptr) > 0) {
        Um_INCREF(*dictptr);
        return *dictptr;
    }
    Um_RETURN_NONE;
}

// Subclasses take part through two optional methods: __getinitargs__ supplies the constructor
// arguments and __getstate__ the state. Without them the arguments are empty and the state is the
// instance dictionary. A state of None is left out, which gives a pair instead of a triple.
UmObject *tzinfo_reduce(UmObject *self, UmObject *) {
    UmRef args(call_if_present(self, "__getinitargs__", empty_tuple));
    if (!args)
        return nullptr;
    UmRef state(call_if_present(self, "__getstate__", instance_dict_or_none));
    if (!state)
        return nullptr;
    if (state.get() == Um_None)
        return Um_BuildValue("(OO)", self->ob_type, args.get());
    return Um_BuildValue("(OOO)", self->ob_type, args.get(), state.get());
}

UmMethodDef tzinfo_methods[] = {
    {"tzname", UmCFunction_CAST(tzinfo_tzname), METH_O, "datetime -> string name of time zone."},
    {"utcoffset", UmCFunction_CAST(tzinfo_utcoffset), METH_O,
     "datetime -> minutes east of UTC (negative for west of UTC)."},
    {"dst", UmCFunction_CAST(tzinfo_dst), METH_O, "datetime -> DST offset in minutes east of UTC."},
    {"fromutc", UmCFunction_CAST(tzinfo_fromutc), METH_O, "datetime in UTC -> datetime in local time."},
    {"__reduce__", UmCFunction_CAST(tzinfo_reduce), METH_NOARGS, "-> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Instances come from the generic constructor. The base has no fields to check, so meaning is
// added by subclasses alone, which is what BASETYPE allows.
UmTypeObject TZInfo_Type = {
    .ob_refcnt = 1,
    .tp_name = "datetime.tzinfo",
    .tp_basicsize = sizeof(UmTZInfoObject),
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "Abstract base class for time zone info objects.",
    .tp_methods = tzinfo_methods,
    .tp_new = UmType_GenericNew,
};

// ---------------------------------------------------------------------------
// time

// The tzinfo item of a pickle form: None or a tzinfo instance, else
// TypeError "bad tzinfo state arg". 0 or -1.
int pickle_tzinfo(UmObject *args, UmObject **tzinfo) {
    *tzinfo = Um_None;
    // The reference is borrowed from the argument tuple, and make_time or make_datetime takes its
    // own.
    if (UmTuple_GET_SIZE(args) < 2)
        return 0;
    *tzinfo = UmTuple_GET_ITEM(args, 1);
    if (*tzinfo != Um_None && !is_tzinfo(*tzinfo)) {
        UmErr_SetString(UmExc_TypeError, "bad tzinfo state arg");
        return -1;
    }
    return 0;
}

UmObject *time_new(UmTypeObject *type, UmObject *args, UmObject *kw) {
    UmObject *state = pickle_state(args, TIME_STATE, 2);
    // There is no byte to tell state from other input as with a month, but no ordinary first
    // argument is a str, so the type and the length of six decide. Bad field values raise the
    // usual ValueError.
    if (state != nullptr) {
        UmObject *tzinfo;
        if (pickle_tzinfo(args, &tzinfo) < 0)
            return nullptr;
        TimeFields t = time_fields(bytes_of(state));
        if (check_time_fields(t.hour, t.minute, t.second, t.microsecond) < 0)
            return nullptr;
        return make_time(t.hour, t.minute, t.second, t.microsecond, tzinfo, type);
    }
    static const char *const keywords[] = {"hour", "minute", "second", "microsecond", "tzinfo", nullptr};
    int hour = 0, minute = 0, second = 0, us = 0;
    UmObject *tzinfo = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|iiiiO", keywords, &hour, &minute, &second, &us, &tzinfo))
        return nullptr;
    // Both checks must pass before make_time, which stores the fields as bytes and keeps whatever
    // tzinfo it is given.
    if (check_time_fields(hour, minute, second, us) < 0 || check_tzinfo_argument(tzinfo) < 0)
        return nullptr;
    return make_time(hour, minute, second, us, tzinfo, type);
}

void aware_dealloc(UmObject *self) {
    // A time and a datetime keep has_tzinfo and tzinfo at the same place.
    static_assert(offsetof(UmTimeObject, has_tzinfo) == offsetof(UmDateTimeObject, has_tzinfo));
    // Only an aware object has a reference to release, and for a naive one the member lies beyond
    // the allocation.
    if (TIME(self)->has_tzinfo) {
        // The member follows state arrays of different lengths, so it has to be read through the
        // right record.
        UmObject *tz = is_time(self) ? TIME(self)->tzinfo : DT(self)->tzinfo;
        Um_XDECREF(tz);
    }
    self->ob_type->tp_free(self);
}

UmObject *time_hour(UmObject *self, void *) { return UmInt_FromLong(time_of(self).hour); }
UmObject *time_minute(UmObject *self, void *) { return UmInt_FromLong(time_of(self).minute); }
UmObject *time_second(UmObject *self, void *) { return UmInt_FromLong(time_of(self).second); }
UmObject *time_microsecond(UmObject *self, void *) { return UmInt_FromLong(time_of(self).microsecond); }
// Serves both times and datetimes. The lookup gives a borrowed reference, so one is added for the
// caller, for None as well.
UmObject *temporal_tzinfo(UmObject *self, void *) {
    UmObject *tz = tzinfo_or_none(self);
    Um_INCREF(tz);
    return tz;
}

// A time has no date to ask about, so its zone methods are called with None, where those of a
// datetime pass the object itself.
UmObject *time_utcoffset(UmObject *self, UmObject *) { return offset_as_delta(self, "utcoffset", Um_None); }
UmObject *time_dst(UmObject *self, UmObject *) { return offset_as_delta(self, "dst", Um_None); }
UmObject *time_tzname(UmObject *self, UmObject *) { return call_tzname(tzinfo_or_none(self), Um_None); }

// "HH:MM:SS[.mmmmmm]" of the fields.
UmObject *time_text(const TimeFields &t) {
    if (t.microsecond != 0)
        return padded_text("%02d:%02d:%02d.%06d", t.hour, t.minute, t.second, t.microsecond);
    return padded_text("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

// The arguments are accepted and not looked at.
UmObject *time_isoformat(UmObject *self, UmObject *, UmObject *) {
    // time_text gives a new string that append_offset takes over, including a null one after a
    // failure.
    return append_offset(time_text(time_of(self)), tzinfo_member(self), Um_None, ":");
}

UmObject *time_str(UmObject *self) { return UmObject_CallMethod(self, "isoformat", "()"); }

UmObject *time_strftime(UmObject *self, UmObject *args, UmObject *kw) {
    UmObject *format = strftime_format(args, kw);
    if (format == nullptr)
        return nullptr;
    TimeFields t = time_of(self);
    UmRef tuple(Um_BuildValue("iiiiiiiii", 1900, 1, 1, t.hour, t.minute, t.second, 0, 1, -1));
    if (!tuple)
        return nullptr;
    return expand_strftime(self, format, tuple.get(), Um_None);
}

UmObject *time_repr(UmObject *self) {
    TimeFields t = time_of(self);
    const char *name = self->ob_type->tp_name;
    UmObject *text;
    // Seconds and microseconds are left out when 0, but seconds stay when microseconds follow,
    // because the constructor reads them by position.
    if (t.microsecond != 0)
        text = UmString_FromFormat("%s(%d, %d, %d, %d)", name, t.hour, t.minute, t.second, t.microsecond);
    else if (t.second != 0)
        text = UmString_FromFormat("%s(%d, %d, %d)", name, t.hour, t.minute, t.second);
    else
        text = UmString_FromFormat("%s(%d, %d)", name, t.hour, t.minute);
    return add_tzinfo_to_repr(text, tzinfo_or_none(self));
}

// False exactly at midnight UTC.
int time_nonzero(UmObject *self) {
    TimeFields t = time_of(self);
    // Offsets are whole minutes, so a time with seconds or microseconds cannot be midnight in UTC,
    // and the zone need not be asked.
    if (t.second != 0 || t.microsecond != 0)
        return 1;
    int offset = 0;
    UmObject *tz = tzinfo_member(self);
    if (tz != nullptr) {
        int is_none;
        offset = call_offset_method(tz, "utcoffset", Um_None, &is_none);
        if (offset == -1 && UmErr_Occurred())
            return -1;
    }
    // The time is false when its minutes since midnight equal its offset: 05:00 in a zone of +300
    // minutes compares 300 with 300.
    return t.hour * 60 + t.minute != offset;
}

UmObject *time_replace(UmObject *self, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"hour", "minute", "second", "microsecond", "tzinfo", nullptr};
    TimeFields t = time_of(self);
    // An explicit tzinfo=None in the call replaces this default and makes the result naive.
    // Leaving the argument out keeps the zone.
    UmObject *tzinfo = tzinfo_or_none(self);
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|iiiiO:replace", keywords, &t.hour, &t.minute,
                                     &t.second, &t.microsecond, &tzinfo))
        return nullptr;
    return call_constructor(time_new, self, Um_BuildValue("iiiiO", t.hour, t.minute, t.second, t.microsecond, tzinfo));
}

// (type, (state,)) or (type, (state, tzinfo)).
UmObject *aware_reduce(UmObject *self, const unsigned char *state, int size) {
    // The tzinfo is added only when there is one, and the two forms match what pickle_state and
    // pickle_tzinfo accept. It is pickled as an object of its own, not within the state bytes.
    UmObject *tz = tzinfo_or_none(self);
    if (tz == Um_None)
        return Um_BuildValue("(O(N))", self->ob_type, state_string(state, size));
    return Um_BuildValue("(O(NO))", self->ob_type, state_string(state, size), tz);
}

UmObject *time_reduce(UmObject *self, UmObject *) { return aware_reduce(self, TIME(self)->state, TIME_STATE); }

long time_hash(UmObject *self) {
    UmTimeObject *t = TIME(self);
    if (t->cached_hash != -1)
        return t->cached_hash;
    int offset;
    if (classify_offset(self, Um_None, &offset) == OFFSET_KIND_ERROR)
        return -1;
    // This covers naive times and aware ones at UTC, so both hash the bare state.
    if (offset == 0) {
        t->cached_hash = hash_of_state(t->state, TIME_STATE, false);
        return t->cached_hash;
    }
    TimeFields f = time_of(self);
    int minute;
    // The time is moved to UTC so that aware times that compare equal also hash equal: 10:00 at
    // +60 minutes hashes like a naive 09:00. When the shift leaves the day, as for 00:30 at +60,
    // the hour becomes -1 and the tuple (-1, 30, 0, 0) is hashed instead, in step with
    // time_seconds, which does not wrap around either.
    int hour = divmod(f.hour * 60 + f.minute - offset, 60, &minute);
    UmRef temp;
    if (hour >= 0 && hour < 24)
        temp.reset(make_time(hour, minute, f.second, f.microsecond, Um_None, &Time_Type));
    else
        temp.reset(Um_BuildValue("iiii", hour, minute, f.second, f.microsecond));
    if (!temp)
        return -1;
    t->cached_hash = UmObject_Hash(temp.get());
    return t->cached_hash;
}

// Seconds since midnight UTC of a time's fields less an offset.
long long time_seconds(const TimeFields &t, int offset) {
    // The result can be negative or exceed a day. It is meant for taking differences, so it is not
    // wrapped to 24 hours.
    return t.hour * 3600LL + (t.minute - offset) * 60LL + t.second;
}

UmObject *time_richcompare(UmObject *a, UmObject *b, int op) {
    if (!is_time(b))
        return cmperror(a, b, op);
    // The same tzinfo object, or none on both sides, means that the fields can be compared
    // directly, without asking the zone.
    if (tzinfo_member(a) == tzinfo_member(b))
        return diff_to_bool(memcmp(TIME(a)->state, TIME(b)->state, TIME_STATE), op);
    int offset1, offset2;
    OffsetKind kind1 = classify_offset(a, Um_None, &offset1);
    if (kind1 == OFFSET_KIND_ERROR)
        return nullptr;
    OffsetKind kind2 = classify_offset(b, Um_None, &offset2);
    if (kind2 == OFFSET_KIND_ERROR)
        return nullptr;
    // Two naive times or two with equal offsets are ordered by their bytes alone.
    if (kind1 == kind2 && offset1 == offset2)
        return diff_to_bool(memcmp(TIME(a)->state, TIME(b)->state, TIME_STATE), op);
    if (kind1 == OFFSET_KIND_AWARE && kind2 == OFFSET_KIND_AWARE) {
        TimeFields t1 = time_of(a), t2 = time_of(b);
        long long diff = time_seconds(t1, offset1) - time_seconds(t2, offset2);
        if (diff == 0)
            diff = t1.microsecond - t2.microsecond;
        return diff_to_bool(diff, op);
    }
    // One side has an offset and the other has none, so no common scale exists. This applies to ==
    // and != too, which raise here instead of answering.
    UmErr_SetString(UmExc_TypeError, "can't compare offset-naive and offset-aware times");
    return nullptr;
}

UmGetSetDef time_getset[] = {
    {const_cast<char *>("hour"), time_hour, nullptr, nullptr, nullptr},
    {const_cast<char *>("minute"), time_minute, nullptr, nullptr, nullptr},
    {const_cast<char *>("second"), time_second, nullptr, nullptr, nullptr},
    {const_cast<char *>("microsecond"), time_microsecond, nullptr, nullptr, nullptr},
    {const_cast<char *>("tzinfo"), temporal_tzinfo, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMethodDef time_methods[] = {
    {"isoformat", UmCFunction_CAST(time_isoformat), METH_VARARGS | METH_KEYWORDS,
     "Return string in ISO 8601 format, HH:MM:SS[.mmmmmm][+HH:MM]."},
    {"strftime", UmCFunction_CAST(time_strftime), METH_VARARGS | METH_KEYWORDS,
     "format -> strftime() style string."},
    {"utcoffset", UmCFunction_CAST(time_utcoffset), METH_NOARGS, "Return self.tzinfo.utcoffset(self)."},
    {"tzname", UmCFunction_CAST(time_tzname), METH_NOARGS, "Return self.tzinfo.tzname(self)."},
    {"dst", UmCFunction_CAST(time_dst), METH_NOARGS, "Return self.tzinfo.dst(self)."},
    {"replace", UmCFunction_CAST(time_replace), METH_VARARGS | METH_KEYWORDS,
     "Return time with new specified fields."},
    {"__reduce__", UmCFunction_CAST(time_reduce), METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

UmNumberMethods time_as_number = {
    .nb_nonzero = time_nonzero,
};

// Allocation, deallocation and release belong together: aware_alloc takes the block from
// UmObject_Malloc and chooses its length, aware_dealloc drops the tzinfo, and tp_free returns the
// block with UmObject_Free.
UmTypeObject Time_Type = {
    .ob_refcnt = 1,
    .tp_name = "datetime.time",
    .tp_basicsize = sizeof(UmTimeObject),
    .tp_dealloc = aware_dealloc,
    .tp_repr = time_repr,
    .tp_as_number = &time_as_number,
    .tp_hash = time_hash,
    .tp_str = time_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = "time([hour[, minute[, second[, microsecond[, tzinfo]]]]]) --> a time object\n\n"
              "All arguments are optional. tzinfo may be None, or an instance of\n"
              "a tzinfo subclass. The remaining arguments may be ints or longs.\n",
    .tp_richcompare = time_richcompare,
    .tp_methods = time_methods,
    .tp_getset = time_getset,
    .tp_alloc = aware_alloc<UmTimeObject>,
    .tp_new = time_new,
    .tp_free = UmObject_Free,
};

// ---------------------------------------------------------------------------
// datetime: construction, clocks, conversions and formatting

UmObject *datetime_new(UmTypeObject *type, UmObject *args, UmObject *kw) {
    UmObject *state = pickle_state(args, DATETIME_STATE, 2);
    // As in date_new, the month byte decides whether a str of this length is pickled state. If it
    // is not, the parsing below reports the wrong argument.
    if (state != nullptr && bytes_of(state)[2] >= 1 && bytes_of(state)[2] <= 12) {
        UmObject *tzinfo;
        if (pickle_tzinfo(args, &tzinfo) < 0)
            return nullptr;
        const unsigned char *s = bytes_of(state);
        int year = (s[0] << 8) | s[1];
        TimeFields t = time_fields(s + DATE_STATE);
        if (check_date_fields(year, s[2], s[3]) < 0 ||
            check_time_fields(t.hour, t.minute, t.second, t.microsecond) < 0)
            return nullptr;
        return make_datetime(year, s[2], s[3], t.hour, t.minute, t.second, t.microsecond, tzinfo, type);
    }
    static const char *const keywords[] = {"year", "month", "day", "hour", "minute",
                                           "second", "microsecond", "tzinfo", nullptr};
    int year, month, day, hour = 0, minute = 0, second = 0, us = 0;
    UmObject *tzinfo = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "iii|iiiiO", keywords, &year, &month, &day, &hour,
                                     &minute, &second, &us, &tzinfo))
        return nullptr;
    // The fields are checked before the zone, and all of them before make_datetime, which trusts
    // its arguments.
    if (check_date_fields(year, month, day) < 0 || check_time_fields(hour, minute, second, us) < 0 ||
        check_tzinfo_argument(tzinfo) < 0)
        return nullptr;
    return make_datetime(year, month, day, hour, minute, second, us, tzinfo, type);
}

using TimeConverter = struct tm *(*)(const time_t *, struct tm *);

// cls(fields of the converted seconds, us, tz): the class's own constructor
// checks the fields. A leap second is taken as second 59.
UmObject *datetime_from_tm(UmObject *cls, TimeConverter convert, time_t seconds, int us, UmObject *tz) {
    struct tm tm;
    if (convert(&seconds, &tm) == nullptr) {
        UmErr_SetString(UmExc_ValueError,
                        "timestamp out of range for platform localtime()/gmtime() function");
        return nullptr;
    }
    // The C library may report second 60, which the constructor would refuse.
    if (tm.tm_sec > 59)
        tm.tm_sec = 59;
    return UmObject_CallFunction(cls, const_cast<char *>("iiiiiiiO"), tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us, tz);
}

UmObject *from_timestamp(UmObject *cls, TimeConverter convert, double timestamp, UmObject *tz) {
    // Splits the timestamp into whole seconds, which the converter turns into fields, and a
    // fraction for the microseconds: 1.25 gives 1 and 250000.
    UmOS_time_t s = _UmTime_DoubleToTimet(timestamp);
    if (s == static_cast<UmOS_time_t>(-1) && UmErr_Occurred())
        return nullptr;
    // Rounded half away from zero; a fraction that rounds to a whole
    // second gives 1000000, which the constructor refuses.
    double fraction = (timestamp - static_cast<double>(s)) * 1e6;
    int us = static_cast<int>(fraction >= 0.0 ? floor(fraction + 0.5) : ceil(fraction - 0.5));
    return datetime_from_tm(cls, convert, static_cast<time_t>(s), us, tz);
}

// The result of tz.fromutc(dt) (dt released) when tz is not None, else dt.
UmObject *localize(UmObject *dt, UmObject *tz) {
    if (dt == nullptr || tz == Um_None)
        return dt;
    // The UTC datetime is released after the call, whether it succeeded or not. It must already
    // carry `tz`, which is why the callers also pass tz to the function that builds it.
    UmRef utc(dt);
    return UmObject_CallMethod(tz, "fromutc", "O", utc.get());
}

UmObject *datetime_fromtimestamp(UmObject *cls, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"timestamp", "tz", nullptr};
    double timestamp;
    UmObject *tz = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "d|O:fromtimestamp", keywords, &timestamp, &tz))
        return nullptr;
    if (check_tzinfo_argument(tz) < 0)
        return nullptr;
    // Without a zone the timestamp is read in the platform's local time. With one it is converted
    // to UTC fields labelled with the zone, and the zone's fromutc then shifts them.
    return localize(from_timestamp(cls, tz == Um_None ? localtime_r : gmtime_r, timestamp, tz), tz);
}

UmObject *datetime_utcfromtimestamp(UmObject *cls, UmObject *args) {
    double timestamp;
    if (!UmArg_ParseTuple(args, "d:utcfromtimestamp", &timestamp))
        return nullptr;
    return from_timestamp(cls, gmtime_r, timestamp, Um_None);
}

// Takes seconds and microseconds directly from the system clock, so no float rounding is involved
// and the microseconds are below 1000000.
UmObject *clock_now(UmObject *cls, TimeConverter convert, UmObject *tz) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) < 0)
        return UmErr_SetFromErrno(UmExc_OSError);
    return datetime_from_tm(cls, convert, tv.tv_sec, static_cast<int>(tv.tv_usec), tz);
}

UmObject *datetime_now(UmObject *cls, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"tz", nullptr};
    UmObject *tz = Um_None;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|O:now", keywords, &tz))
        return nullptr;
    if (check_tzinfo_argument(tz) < 0)
        return nullptr;
    // The zone selects the converter as in datetime_fromtimestamp, and localize finishes the
    // conversion.
    return localize(clock_now(cls, tz == Um_None ? localtime_r : gmtime_r, tz), tz);
}

UmObject *datetime_utcnow(UmObject *cls, UmObject *) { return clock_now(cls, gmtime_r, Um_None); }

UmObject *datetime_combine(UmObject *cls, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"date", "time", nullptr};
    UmObject *date, *time;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "O!O!:combine", keywords, &Date_Type, &date,
                                     &Time_Type, &time))
        return nullptr;
    // The date argument may itself be a datetime, whose time of day and zone are then ignored.
    // Clock fields and tzinfo come from the time argument.
    TimeFields t = time_of(time);
    return UmObject_CallFunction(cls, const_cast<char *>("iiiiiiiO"), get_year(date), get_month(date),
                                 get_day(date), t.hour, t.minute, t.second, t.microsecond,
                                 tzinfo_or_none(time));
}

UmObject *datetime_hour(UmObject *self, void *) { return UmInt_FromLong(dt_time_of(self).hour); }
UmObject *datetime_minute(UmObject *self, void *) { return UmInt_FromLong(dt_time_of(self).minute); }
UmObject *datetime_second(UmObject *self, void *) { return UmInt_FromLong(dt_time_of(self).second); }
UmObject *datetime_microsecond(UmObject *self, void *) {
    return UmInt_FromLong(dt_time_of(self).microsecond);
}

UmObject *datetime_getdate(UmObject *self, UmObject *) {
    return make_date(get_year(self), get_month(self), get_day(self), &Date_Type);
}

UmObject *datetime_gettime(UmObject *self, UmObject *) {
    TimeFields t = dt_time_of(self);
    return make_time(t.hour, t.minute, t.second, t.microsecond, Um_None, &Time_Type);
}

UmObject *datetime_gettimetz(UmObject *self, UmObject *) {
    TimeFields t = dt_time_of(self);
    return make_time(t.hour, t.minute, t.second, t.microsecond, tzinfo_or_none(self), &Time_Type);
}

UmObject *datetime_ctime(UmObject *self, UmObject *) {
    TimeFields t = dt_time_of(self);
    return ctime_text(get_year(self), get_month(self), get_day(self), t.hour, t.minute, t.second);
}

// The daylight flag is -1 when there is no zone or its dst answers None, 0 for a shift of zero and
// 1 for any other. The zone is asked with the datetime itself.
UmObject *datetime_timetuple(UmObject *self, UmObject *) {
    int dst_flag = -1;
    UmObject *tz = tzinfo_or_none(self);
    if (tz != Um_None) {
        int is_none;
        int dst = call_offset_method(tz, "dst", self, &is_none);
        if (dst == -1 && UmErr_Occurred())
            return nullptr;
        dst_flag = is_none ? -1 : dst != 0;
    }
    DateTimeFields f = fields_of(self);
    return make_struct_time(f.year, f.month, f.day, f.hour, f.minute, f.second, dst_flag);
}

// A datetime shifted out of the calendar (year 0 or 10000) keeps the
// fields as they stand: the tuple is still made.
UmObject *datetime_utctimetuple(UmObject *self, UmObject *) {
    DateTimeFields f = fields_of(self);
    UmObject *tz = tzinfo_or_none(self);
    if (tz != Um_None) {
        int is_none;
        int offset = call_offset_method(tz, "utcoffset", self, &is_none);
        if (offset == -1 && UmErr_Occurred())
            return nullptr;
        if (!is_none && offset != 0) {
            // Local time is UTC plus the offset, so UTC is found by subtracting it. 01:00 at +120
            // minutes becomes 23:00 of the day before.
            f.minute -= offset;
            if (f.normalize() < 0) {
                // Only running out of the calendar is tolerated, and the error must be cleared
                // because a tuple is still returned.
                if (!UmErr_ExceptionMatches(UmExc_OverflowError))
                    return nullptr;
                UmErr_Clear();
            }
        }
    }
    return make_struct_time(f.year, f.month, f.day, f.hour, f.minute, f.second, 0);
}

UmObject *datetime_isoformat(UmObject *self, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"sep", nullptr};
    char sep = 'T';
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|c:isoformat", keywords, &sep))
        return nullptr;
    // The separator is a single character, "T" unless given. Microseconds appear only when they
    // are not 0, and the offset is added last by append_offset.
    TimeFields t = dt_time_of(self);
    UmObject *text;
    if (t.microsecond != 0)
        text = padded_text("%04d-%02d-%02d%c%02d:%02d:%02d.%06d", get_year(self), get_month(self),
                                   get_day(self), sep, t.hour, t.minute, t.second, t.microsecond);
    else
        text = padded_text("%04d-%02d-%02d%c%02d:%02d:%02d", get_year(self), get_month(self),
                                   get_day(self), sep, t.hour, t.minute, t.second);
    return append_offset(text, tzinfo_member(self), self, ":");
}

// Calls isoformat through the attribute with a blank as separator, so an override in a subclass is
// used, and it has to accept that argument.
UmObject *datetime_str(UmObject *self) { return UmObject_CallMethod(self, "isoformat", "(s)", " "); }

UmObject *datetime_repr(UmObject *self) {
    DateTimeFields f = fields_of(self);
    const char *name = self->ob_type->tp_name;
    UmObject *text;
    if (f.microsecond != 0)
        text = UmString_FromFormat("%s(%d, %d, %d, %d, %d, %d, %d)", name, f.year, f.month, f.day,
                                   f.hour, f.minute, f.second, f.microsecond);
    else if (f.second != 0)
        text = UmString_FromFormat("%s(%d, %d, %d, %d, %d, %d)", name, f.year, f.month, f.day,
                                   f.hour, f.minute, f.second);
    else
        text = UmString_FromFormat("%s(%d, %d, %d, %d, %d)", name, f.year, f.month, f.day, f.hour,
                                   f.minute);
    return add_tzinfo_to_repr(text, tzinfo_or_none(self));
}

UmObject *datetime_utcoffset(UmObject *self, UmObject *) { return offset_as_delta(self, "utcoffset", self); }
UmObject *datetime_dst(UmObject *self, UmObject *) { return offset_as_delta(self, "dst", self); }
UmObject *datetime_tzname(UmObject *self, UmObject *) { return call_tzname(tzinfo_or_none(self), self); }

UmObject *datetime_replace(UmObject *self, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"year", "month", "day", "hour", "minute",
                                           "second", "microsecond", "tzinfo", nullptr};
    // Current values serve as defaults, as in date_replace, and datetime_new checks the whole
    // combination again. The zone is swapped without shifting any field; datetime_astimezone is
    // the one that converts.
    DateTimeFields f = fields_of(self);
    UmObject *tzinfo = tzinfo_or_none(self);
    if (!UmArg_ParseTupleAndKeywords(args, kw, "|iiiiiiiO:replace", keywords, &f.year, &f.month,
                                     &f.day, &f.hour, &f.minute, &f.second, &f.microsecond, &tzinfo))
        return nullptr;
    return call_constructor(datetime_new, self,
                            Um_BuildValue("iiiiiiiO", f.year, f.month, f.day, f.hour, f.minute,
                                          f.second, f.microsecond, tzinfo));
}

UmObject *datetime_reduce(UmObject *self, UmObject *) {
    return aware_reduce(self, DT(self)->state, DATETIME_STATE);
}

// ---------------------------------------------------------------------------
// datetime: arithmetic, comparison, hashing and zone conversion

// The datetime shifted by a timedelta's fields, times `sign`: a plain
// datetime with the same tzinfo; the offset is not consulted.
UmObject *datetime_shift(UmObject *dt, UmObject *delta, int sign) {
    DateTimeFields f = fields_of(dt);
    // The sum is made in 64 bits and tested before it goes back into an int field.
    long long day = f.day + static_cast<long long>(sign) * DELTA(delta)->days;
    if (day > INT_MAX || day < INT_MIN + 1) {
        UmErr_SetString(UmExc_OverflowError, "date value out of range");
        return nullptr;
    }
    f.day = static_cast<int>(day);
    // Seconds and microseconds may now be negative or too large by less than a day and a second,
    // and normalize carries them along with the days. A result outside years 1 to 9999 raises
    // OverflowError.
    f.second += sign * DELTA(delta)->seconds;
    f.microsecond += sign * DELTA(delta)->microseconds;
    if (f.normalize() < 0)
        return nullptr;
    return make_datetime_of(f, tzinfo_or_none(dt), &DateTime_Type);
}

UmObject *datetime_add(UmObject *a, UmObject *b) {
    if (is_datetime(a) && is_delta(b))
        return datetime_shift(a, b, 1);
    if (is_delta(a) && is_datetime(b))
        return datetime_shift(b, a, 1);
    Um_RETURN_NOTIMPLEMENTED;
}

// The offsets of two datetimes for subtraction and comparison: both naive
// with offset 0 when they share their tzinfo object (no callback made).
// 0, -1 with the error set, or 1 when one is naive and the other aware.
int offsets_of(UmObject *a, UmObject *b, int *offset1, int *offset2, OffsetKind *kind) {
    *offset1 = *offset2 = 0;
    *kind = OFFSET_KIND_NAIVE;
    // Comparing the object pointers also covers two naive datetimes, where both are null.
    if (tzinfo_member(a) == tzinfo_member(b))
        return 0;
    // Each datetime is passed to its own zone as the argument, because the offset may depend on
    // the date.
    OffsetKind kind1 = classify_offset(a, a, offset1);
    if (kind1 == OFFSET_KIND_ERROR)
        return -1;
    OffsetKind kind2 = classify_offset(b, b, offset2);
    if (kind2 == OFFSET_KIND_ERROR)
        return -1;
    if (kind1 != kind2)
        return 1;
    *kind = kind1;
    return 0;
}

// a - b of two datetimes whose offsets are known.
UmObject *datetime_difference(UmObject *a, UmObject *b, int offset1, int offset2) {
    TimeFields t1 = dt_time_of(a), t2 = dt_time_of(b);
    // Each side in UTC is its fields less its offset, so the difference of the fields is corrected
    // by offset2 - offset1. 12:00 at +60 minus 12:00 at 0 gives -3600 seconds, normalised to days
    // -1 and seconds 82800: the first is an hour earlier.
    int days = date_ordinal(a) - date_ordinal(b);
    int seconds = (t1.hour - t2.hour) * 3600 + (t1.minute - t2.minute) * 60 + (t1.second - t2.second) +
                  (offset2 - offset1) * 60;
    return new_delta(days, seconds, t1.microsecond - t2.microsecond, 1);
}

// Three results are possible: a timedelta for two datetimes, a datetime when a timedelta is
// subtracted, and NotImplemented otherwise, which includes a plain date on the right.
UmObject *datetime_subtract(UmObject *a, UmObject *b) {
    if (!is_datetime(a))
        Um_RETURN_NOTIMPLEMENTED;
    if (is_datetime(b)) {
        int offset1, offset2;
        OffsetKind kind;
        int status = offsets_of(a, b, &offset1, &offset2, &kind);
        if (status < 0)
            return nullptr;
        if (status > 0) {
            UmErr_SetString(UmExc_TypeError, "can't subtract offset-naive and offset-aware datetimes");
            return nullptr;
        }
        return datetime_difference(a, b, offset1, offset2);
    }
    if (is_delta(b))
        return datetime_shift(a, b, -1);
    Um_RETURN_NOTIMPLEMENTED;
}

UmObject *datetime_richcompare(UmObject *a, UmObject *b, int op) {
    if (!is_datetime(b)) {
        // A foreign object with a timetuple attribute may answer the comparison itself. A plain
        // date is kept out of that path and goes to cmperror, so == is False and an ordering
        // raises TypeError.
        if (UmObject_HasAttrString(b, "timetuple") && !is_date(b))
            Um_RETURN_NOTIMPLEMENTED;
        return cmperror(a, b, op);
    }
    int offset1, offset2;
    OffsetKind kind;
    int status = offsets_of(a, b, &offset1, &offset2, &kind);
    if (status < 0)
        return nullptr;
    // As with times, mixing naive and aware raises for == and != too.
    if (status > 0) {
        UmErr_SetString(UmExc_TypeError, "can't compare offset-naive and offset-aware datetimes");
        return nullptr;
    }
    // With equal offsets the state bytes are already in chronological order, and no timedelta has
    // to be built.
    if (offset1 == offset2)
        return diff_to_bool(memcmp(DT(a)->state, DT(b)->state, DATETIME_STATE), op);
    UmRef delta(datetime_difference(a, b, offset1, offset2));
    if (!delta)
        return nullptr;
    UmDeltaObject *d = DELTA(delta.get());
    // Negative days mean an earlier time in normal form. When the days are 0, the rest cannot be
    // negative, so any non-zero part makes the difference positive.
    long long diff = d->days;
    if (diff == 0)
        diff = d->seconds != 0 || d->microseconds != 0;
    return diff_to_bool(diff, op);
}

long datetime_hash(UmObject *self) {
    UmDateTimeObject *dt = DT(self);
    if (dt->cached_hash != -1)
        return dt->cached_hash;
    int offset;
    OffsetKind kind = classify_offset(self, self, &offset);
    if (kind == OFFSET_KIND_ERROR)
        return -1;
    // Naive datetimes hash their state, as comparison between them looks at nothing else.
    if (kind == OFFSET_KIND_NAIVE) {
        dt->cached_hash = hash_of_state(dt->state, DATETIME_STATE, false);
        return dt->cached_hash;
    }
    TimeFields t = dt_time_of(self);
    // An aware datetime hashes its distance from ordinal 0 in UTC, so the same instant written in
    // two zones gives the same hash. The offset can push the seconds below 0 or past a day, hence
    // the normalising.
    UmRef delta(new_delta(date_ordinal(self), t.hour * 3600 + (t.minute - offset) * 60 + t.second,
                          t.microsecond, 1));
    if (!delta)
        return -1;
    dt->cached_hash = UmObject_Hash(delta.get());
    return dt->cached_hash;
}

UmObject *datetime_astimezone(UmObject *self, UmObject *args, UmObject *kw) {
    static const char *const keywords[] = {"tz", nullptr};
    UmObject *tz;
    if (!UmArg_ParseTupleAndKeywords(args, kw, "O!:astimezone", keywords, &TZInfo_Type, &tz))
        return nullptr;
    UmObject *own = tzinfo_or_none(self);
    if (own == Um_None) {
    naive:
        UmErr_SetString(UmExc_ValueError, "astimezone() cannot be applied to a naive datetime");
        return nullptr;
    }
    // Already in the wanted zone: the object is immutable, so it is returned itself with a new
    // reference.
    if (own == tz) {
        Um_INCREF(self);
        return self;
    }
    int is_none;
    int offset = call_offset_method(own, "utcoffset", self, &is_none);
    if (offset == -1 && UmErr_Occurred())
        return nullptr;
    // A zone that cannot tell its offset leaves the datetime naive in effect, so it gets the same
    // error as one without a zone.
    if (is_none)
        goto naive;
    DateTimeFields f = fields_of(self);
    // Goes to UTC first. The shift can cross the ends of the calendar, and then OverflowError is
    // raised here.
    f.minute -= offset;
    if ((f.minute < 0 || f.minute > 59) && f.normalize() < 0)
        return nullptr;
    // The fields are UTC but the label is the target zone, because fromutc insists on finding
    // itself as tzinfo. The result is whatever the zone's fromutc returns, so a subclass may
    // override the algorithm.
    UmRef utc(make_datetime_of(f, tz, &DateTime_Type));
    if (!utc)
        return nullptr;
    return UmObject_CallMethod(tz, "fromutc", "O", utc.get());
}

// Year, month and day are missing here because they come from the date base.
UmGetSetDef datetime_getset[] = {
    {const_cast<char *>("hour"), datetime_hour, nullptr, nullptr, nullptr},
    {const_cast<char *>("minute"), datetime_minute, nullptr, nullptr, nullptr},
    {const_cast<char *>("second"), datetime_second, nullptr, nullptr, nullptr},
    {const_cast<char *>("microsecond"), datetime_microsecond, nullptr, nullptr, nullptr},
    {const_cast<char *>("tzinfo"), temporal_tzinfo, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMethodDef datetime_methods[] = {
    {"now", UmCFunction_CAST(datetime_now), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "[tz] -> new datetime with tz's local day and time."},
    {"utcnow", UmCFunction_CAST(datetime_utcnow), METH_NOARGS | METH_CLASS,
     "Return a new datetime representing UTC day and time."},
    {"fromtimestamp", UmCFunction_CAST(datetime_fromtimestamp), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "timestamp[, tz] -> tz's local time from POSIX timestamp."},
    {"utcfromtimestamp", UmCFunction_CAST(datetime_utcfromtimestamp), METH_VARARGS | METH_CLASS,
     "timestamp -> UTC datetime from a POSIX timestamp (like time.time())."},
    {"combine", UmCFunction_CAST(datetime_combine), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "date, time -> datetime with same date and time fields"},
    {"date", UmCFunction_CAST(datetime_getdate), METH_NOARGS, "Return date object with same year, month and day."},
    {"time", UmCFunction_CAST(datetime_gettime), METH_NOARGS,
     "Return time object with same time but with tzinfo=None."},
    {"timetz", UmCFunction_CAST(datetime_gettimetz), METH_NOARGS,
     "Return time object with same time and tzinfo."},
    {"ctime", UmCFunction_CAST(datetime_ctime), METH_NOARGS, "Return ctime() style string."},
    {"timetuple", UmCFunction_CAST(datetime_timetuple), METH_NOARGS,
     "Return time tuple, compatible with time.localtime()."},
    {"utctimetuple", UmCFunction_CAST(datetime_utctimetuple), METH_NOARGS,
     "Return UTC time tuple, compatible with time.localtime()."},
    {"isoformat", UmCFunction_CAST(datetime_isoformat), METH_VARARGS | METH_KEYWORDS,
     "[sep] -> string in ISO 8601 format, YYYY-MM-DDTHH:MM:SS[.mmmmmm][+HH:MM].\n\n"
     "sep is used to separate the year from the time, and defaults to 'T'."},
    {"utcoffset", UmCFunction_CAST(datetime_utcoffset), METH_NOARGS, "Return self.tzinfo.utcoffset(self)."},
    {"tzname", UmCFunction_CAST(datetime_tzname), METH_NOARGS, "Return self.tzinfo.tzname(self)."},
    {"dst", UmCFunction_CAST(datetime_dst), METH_NOARGS, "Return self.tzinfo.dst(self)."},
    {"replace", UmCFunction_CAST(datetime_replace), METH_VARARGS | METH_KEYWORDS,
     "Return datetime with new specified fields."},
    {"astimezone", UmCFunction_CAST(datetime_astimezone), METH_VARARGS | METH_KEYWORDS,
     "tz -> convert to local time in new timezone tz\n"},
    {"__reduce__", UmCFunction_CAST(datetime_reduce), METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

UmNumberMethods datetime_as_number = {
    .nb_add = datetime_add,
    .nb_subtract = datetime_subtract,
};

// Inherits from Date_Type, so isinstance tests against date succeed and methods not listed above
// come from there. The memory slots are set as for Time_Type, since the record also has an
// optional last member.
UmTypeObject DateTime_Type = {
    .ob_refcnt = 1,
    .tp_name = "datetime.datetime",
    .tp_basicsize = sizeof(UmDateTimeObject),
    .tp_dealloc = aware_dealloc,
    .tp_repr = datetime_repr,
    .tp_as_number = &datetime_as_number,
    .tp_hash = datetime_hash,
    .tp_str = datetime_str,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES | UM_TPFLAGS_BASETYPE,
    .tp_doc = "datetime(year, month, day[, hour[, minute[, second[, microsecond[,tzinfo]]]]])\n\n"
              "The year, month and day arguments are required. tzinfo may be None, or an\n"
              "instance of a tzinfo subclass. The remaining arguments may be ints or longs.\n",
    .tp_richcompare = datetime_richcompare,
    .tp_methods = datetime_methods,
    .tp_getset = datetime_getset,
    .tp_base = &Date_Type,
    .tp_alloc = aware_alloc<UmDateTimeObject>,
    .tp_new = datetime_new,
    .tp_free = UmObject_Free,
};

// ---------------------------------------------------------------------------
// The module and its C-level entry record

DateTimeEntryRecord entry_record = {
    &Date_Type, &DateTime_Type, &Time_Type, &Delta_Type, &TZInfo_Type, make_date, make_datetime,
    make_time, make_delta, datetime_fromtimestamp, date_from_timestamp,
};

// Stores a class attribute (the value stolen). 0 or -1.
int set_class_attribute(UmTypeObject *type, const char *name, UmObject *value) {
    // Taking over the value lets callers pass a constructor call directly: a null from a failed
    // construction is caught here, and the local reference is dropped at the end.
    UmRef v(value);
    if (!v)
        return -1;
    return UmDict_SetItemString(type->tp_dict, name, v.get());
}

// The values are made by the C-level constructors, which allocate through the types and store into
// their dictionaries, so the types must have been readied before this runs. The microsecond
// factors are not needed yet.
int add_class_attributes() {
    UmTypeObject *d = &Delta_Type;
    if (set_class_attribute(d, "resolution", new_delta(0, 0, 1, 0)) < 0 ||
        set_class_attribute(d, "min", new_delta(-MAX_DELTA_DAYS, 0, 0, 0)) < 0 ||
        set_class_attribute(d, "max", new_delta(MAX_DELTA_DAYS, 24 * 3600 - 1, 999999, 0)) < 0)
        return -1;
    if (set_class_attribute(&Date_Type, "min", make_date(1, 1, 1, &Date_Type)) < 0 ||
        set_class_attribute(&Date_Type, "max", make_date(MAXYEAR, 12, 31, &Date_Type)) < 0 ||
        set_class_attribute(&Date_Type, "resolution", new_delta(1, 0, 0, 0)) < 0)
        return -1;
    if (set_class_attribute(&Time_Type, "min", make_time(0, 0, 0, 0, Um_None, &Time_Type)) < 0 ||
        set_class_attribute(&Time_Type, "max", make_time(23, 59, 59, 999999, Um_None, &Time_Type)) < 0 ||
        set_class_attribute(&Time_Type, "resolution", new_delta(0, 0, 1, 0)) < 0)
        return -1;
    UmTypeObject *dt = &DateTime_Type;
    if (set_class_attribute(dt, "min", make_datetime(1, 1, 1, 0, 0, 0, 0, Um_None, dt)) < 0 ||
        set_class_attribute(dt, "max", make_datetime(MAXYEAR, 12, 31, 23, 59, 59, 999999, Um_None, dt)) < 0 ||
        set_class_attribute(dt, "resolution", new_delta(0, 0, 1, 0)) < 0)
        return -1;
    return 0;
}

// The microsecond factors, made on the first initialisation.
int make_factors() {
    // us_per_week is the last factor made, so finding it set means that the others exist, and a
    // repeated initialisation keeps them.
    if (us_per_week != nullptr)
        return 0;
    us_per_us = UmInt_FromLong(1);
    us_per_ms = UmInt_FromLong(1000);
    us_per_second = UmInt_FromLong(1000000);
    us_per_minute = UmInt_FromLong(60000000);
    seconds_per_day = UmInt_FromLong(24 * 3600);
    if (us_per_us == nullptr || us_per_ms == nullptr || us_per_second == nullptr ||
        us_per_minute == nullptr || seconds_per_day == nullptr)
        return -1;
    // From the hour up, the factors exceed the signed 32-bit range (3600000000 against
    // 2147483647), so they are made as longs. Doubles hold these whole numbers exactly.
    us_per_hour = UmLong_FromDouble(3600000000.0);
    us_per_day = UmLong_FromDouble(86400000000.0);
    us_per_week = UmLong_FromDouble(604800000000.0);
    // Clearing the three returns us_per_week to null, so a later initialisation does not mistake
    // the incomplete set for a finished one.
    if (us_per_hour == nullptr || us_per_day == nullptr || us_per_week == nullptr) {
        Um_CLEAR(us_per_hour);
        Um_CLEAR(us_per_day);
        Um_CLEAR(us_per_week);
        return -1;
    }
    return 0;
}

// Runs once the types have been readied. The order is class attributes, year limits, the five
// types, the entry record and finally the factors. Each failure returns -1 with what was added so
// far left in the module.
int finish_datetime_module(UmObject *module) {
    if (add_class_attributes() < 0)
        return -1;
    if (UmModule_AddIntConstant(module, "MINYEAR", MINYEAR) < 0 ||
        UmModule_AddIntConstant(module, "MAXYEAR", MAXYEAR) < 0)
        return -1;
    const struct {
        const char *name;
        UmTypeObject *type;
    } published[] = {{"date", &Date_Type}, {"datetime", &DateTime_Type}, {"time", &Time_Type},
                     {"timedelta", &Delta_Type}, {"tzinfo", &TZInfo_Type}};
    for (const auto &p : published) {
        // The module takes over one reference when the addition succeeds, so one is added
        // beforehand and given back only on failure.
        Um_INCREF(p.type);
        if (UmModule_AddObject(module, p.name, reinterpret_cast<UmObject *>(p.type)) < 0) {
            Um_DECREF(p.type);
            return -1;
        }
    }
    // The object holds just the address of entry_record, which has static storage and so remains
    // valid for as long as C code may use it. The magic value goes along as the description.
    UmObject *capi = UmCObject_FromVoidPtrAndDesc(&entry_record, reinterpret_cast<void *>(DATETIME_RECORD_MAGIC),
                                                  nullptr);
    if (capi == nullptr || UmModule_AddObject(module, "datetime_CAPI", capi) < 0) {
        Um_XDECREF(capi);
        return -1;
    }
    return make_factors();
}

UmMethodDef datetime_module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

// Readied in this order; published by the init hook after the class
// attributes, with the year limits first.
const UmModuleType datetime_types[] = {
    {nullptr, &Date_Type}, {nullptr, &DateTime_Type}, {nullptr, &Delta_Type},
    {nullptr, &Time_Type}, {nullptr, &TZInfo_Type},
};

// Joins the pieces for the loader: no module-level functions, the types to ready and the hook that
// does the rest of the setup.
const UmModuleSpec datetime_module = {
    .name = "datetime",
    .doc = "Fast implementation of the datetime type.",
    .methods = datetime_module_methods,
    .types = datetime_types,
    .init = finish_datetime_module,
};

}  // namespace

extern "C" void initdatetime(void) { _UmModule_FromSpec(datetime_module); }
