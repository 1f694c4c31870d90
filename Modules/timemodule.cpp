// The time module: seconds since the Epoch as a float and the nine-field
// struct_time, formatting, the local time zone, processor time and
// sleeping; and _UmTime_DoubleToTimet, which datetime shares.
//
// The platform's time type is unsigned 32-bit; the host's time_t is made
// 64-bit in this file alone (the thread library and the rest of the
// interpreter keep the host's 32-bit one), so that every value of the
// platform's range, up to 2**32 - 1 in 2106, converts.
#define _TIME_BITS 64

#include "Umbrix.h"
#include "ummodule.hpp"
#include "umsignal.h"
#include "umtime.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

// Converts between three forms of time: float seconds, the C library's struct tm and the
// nine-field struct_time. Seconds supplied by a caller pass through _UmTime_DoubleToTimet, which
// enforces the unsigned 32-bit range, before the C library sees them; tmtotuple and
// struct_time_to_tm translate records in the two directions, shifting the fields that C counts
// differently. Loading the module runs finish_time_module, which stores the module dictionary
// later read for accept2dyear, publishes the zone variables and readies the struct_time type. The
// zone variables are a snapshot, renewed when tzset is called.
static_assert(sizeof(time_t) == 8, "the time module needs the 64-bit time_t");

namespace {

// The module's dictionary, for the two-digit-year check (owned).
UmObject *time_module_dict = nullptr;

// The order is shared with the array in tmtotuple and with the parse in struct_time_to_tm; all
// three have to change together.
UmStructSequence_Field struct_time_fields[] = {
    {"tm_year", nullptr}, {"tm_mon", nullptr},  {"tm_mday", nullptr},
    {"tm_hour", nullptr}, {"tm_min", nullptr},  {"tm_sec", nullptr},
    {"tm_wday", nullptr}, {"tm_yday", nullptr}, {"tm_isdst", nullptr},
    {nullptr, nullptr},
};

UmStructSequence_Desc struct_time_desc = {
    "time.struct_time",
    nullptr,
    struct_time_fields,
    9,
};

// Filled in by finish_time_module, so tmtotuple depends on the module having been initialised.
UmTypeObject struct_time_type;

// The current time: microseconds from gettimeofday, whole seconds when it
// fails.
double float_time() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) == 0)
        return (double)tv.tv_sec + tv.tv_usec * 0.000001;
    return (double)time(nullptr);
}

// Shifts C's counting to the tuple's. Saturday 6 June 1998 is held as year 98, month 5, weekday 6
// and day 156, and comes out as 1998, 6, 5 and 157. Returns a new reference, or null with the
// error set.
UmObject *tmtotuple(const struct tm *p) {
    UmObject *v = UmStructSequence_New(&struct_time_type);
    if (v == nullptr)
        return nullptr;
    // C counts weekdays from Sunday as 0 and the tuple from Monday as 0. Adding 6 modulo 7 turns
    // Sunday 0 into 6 and Monday 1 into 0 without going negative.
    const long items[9] = {
        (long)p->tm_year + 1900, (long)p->tm_mon + 1, p->tm_mday,
        p->tm_hour,              p->tm_min,           p->tm_sec,
        (p->tm_wday + 6) % 7,    (long)p->tm_yday + 1, p->tm_isdst,
    };
    for (int i = 0; i < 9; i++) {
        UmObject *item = UmInt_FromLong(items[i]);
        if (item == nullptr) {
            Um_DECREF(v);
            return nullptr;
        }
        // The item's reference passes to the sequence, so it is not dropped here.
        UmStructSequence_SET_ITEM(v, i, item);
    }
    return v;
}

// gmtime or localtime of an optional argument (absent or None: now).
UmObject *time_convert(UmObject *arg, struct tm *(*convert)(const time_t *, struct tm *)) {
    double when;
    if (arg == nullptr || arg == Um_None) {
        when = float_time();
    } else {
        when = UmFloat_AsDouble(arg);
        // The value -1.0 is also an ordinary number, so only a pending error tells a failed
        // conversion from it.
        if (when == -1.0 && UmErr_Occurred())
            return nullptr;
    }
    UmOS_time_t t = _UmTime_DoubleToTimet(when);
    // The failure mark equals 4294967295, which is also the last valid second, so the error state
    // has to be consulted as well.
    if (t == (UmOS_time_t)-1 && UmErr_Occurred())
        return nullptr;
    // Widening from the unsigned type keeps large values positive: 4294967295 stays a moment in
    // 2106 and does not become -1.
    time_t whent = t;
    struct tm buf;
    // errno is cleared first so that a stale code is not reported. If the converter fails without
    // setting one, EINVAL stands in.
    errno = 0;
    if (convert(&whent, &buf) == nullptr) {
        if (errno == 0)
            errno = EINVAL;
        return UmErr_SetFromErrno(UmExc_ValueError);
    }
    return tmtotuple(&buf);
}

// A result of the tuple arithmetic that does not fit the record's int is
// pinned at the nearest end, where the range checks refuse it.
int to_tm_int(long long v) {
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

// Fills *p from a sequence of nine ints. Years below 1900 are two-digit
// years when accept2dyear allows them. 1, or 0 with the error set.
int struct_time_to_tm(UmObject *args, struct tm *p) {
    int y;
    // Clears the members that the parse does not fill, such as the platform's zone fields.
    memset(p, 0, sizeof *p);
    if (!UmArg_Parse(args, "(iiiiiiiii)", &y, &p->tm_mon, &p->tm_mday, &p->tm_hour, &p->tm_min,
                     &p->tm_sec, &p->tm_wday, &p->tm_yday, &p->tm_isdst))
        return 0;
    if (y < 1900) {
        // Looked up on each call, so a script that assigns time.accept2dyear changes the behaviour
        // at once. A missing, non-integer or zero value forbids short years.
        UmObject *accept = UmDict_GetItemString(time_module_dict, "accept2dyear");
        if (accept == nullptr || !UmInt_Check(accept) || UmInt_AsLong(accept) == 0) {
            UmErr_SetString(UmExc_ValueError, "year >= 1900 required");
            return 0;
        }
        // The pivot is 69: 69 becomes 1969, 99 becomes 1999, 0 becomes 2000 and 68 becomes 2068.
        // Years from 100 to 1899 and negative years are refused.
        if (69 <= y && y <= 99) {
            y += 1900;
        } else if (0 <= y && y <= 68) {
            y += 2000;
        } else {
            UmErr_SetString(UmExc_ValueError, "year out of range");
            return 0;
        }
    }
    // The year is at least 1900 by now, so the subtraction cannot overflow.
    p->tm_year = y - 1900;
    p->tm_mon = to_tm_int((long long)p->tm_mon - 1);
    // The reverse of the shift in tmtotuple: Monday 0 becomes 1 and Sunday 6 becomes 0. The sum is
    // made in a wider type so that the largest int does not overflow. An input of -2 gives -1,
    // which strftime's check then refuses.
    p->tm_wday = (int)(((long long)p->tm_wday + 1) % 7);
    p->tm_yday = to_tm_int((long long)p->tm_yday - 1);
    return 1;
}

// The record of `tup` when given, else localtime of now. 1, or 0 with
// the error set.
int tm_or_now(UmObject *tup, struct tm *p) {
    // Just an absent argument means now. An explicit None is not null and is parsed as a tuple,
    // unlike in time_convert and time_ctime.
    if (tup != nullptr)
        return struct_time_to_tm(tup, p);
    time_t now = time(nullptr);
    errno = 0;
    if (localtime_r(&now, p) == nullptr) {
        if (errno == 0)
            errno = EINVAL;
        UmErr_SetFromErrno(UmExc_ValueError);
        return 0;
    }
    return 1;
}

// The text of asctime or ctime without its newline; null text is the
// platform's refusal (a year it cannot show).
UmObject *without_newline(const char *text) {
    if (text == nullptr) {
        UmErr_SetString(UmExc_ValueError, "unconvertible time");
        return nullptr;
    }
    size_t len = strlen(text);
    // A text such as "Sat Jun 06 16:26:11 1998" has 24 characters, which puts the newline at index
    // 24. The length test comes first so that a shorter text is not read past its end.
    if (len > 24 && text[24] == '\n')
        len = 24;
    return UmString_FromStringAndSize(text, (int)len);
}

// ---------------------------------------------------------------------------
// Functions

UmObject *time_time(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":time"))
        return nullptr;
    double secs = float_time();
    if (secs == 0.0)
        return UmErr_SetFromErrno(UmExc_IOError);
    return UmFloat_FromDouble(secs);
}

UmObject *time_clock(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":clock"))
        return nullptr;
    // Both operands are made double before the division, so fractions survive: 1500000 ticks at
    // 1000000 per second give 1.5.
    return UmFloat_FromDouble((double)clock() / (double)CLOCKS_PER_SEC);
}

// The longest sleep: the platform counts the whole seconds in a long.
constexpr double kMaxSleep = 2147483647.0;

// Other threads run meanwhile. A signal ends the sleep early; its handler
// runs before the call returns.
UmObject *time_sleep(UmObject *, UmObject *args) {
    double secs;
    if (!UmArg_ParseTuple(args, "d:sleep", &secs))
        return nullptr;
    // A negative or NaN length is the platform's invalid timeout.
    if (!(secs >= 0.0)) {
        errno = EINVAL;
        return UmErr_SetFromErrno(UmExc_IOError);
    }
    // Checked before the conversion to integer below, which has no defined result for infinity or
    // a huge value.
    if (secs > kMaxSleep) {
        UmErr_SetString(UmExc_OverflowError, "sleep length is too large");
        return nullptr;
    }
    double whole = floor(secs);
    // Whole seconds and the fraction are converted apart: 1.5 gives 1000000 + 500000 microseconds.
    // The largest allowed length comes to about 2.1e15, far inside a long long. Parts of a
    // microsecond are cut off.
    long long micros = (long long)whole * 1000000 + (long long)(fmod(secs, 1.0) * 1000000.0);
    // The closure carries just the number, as no object may be touched while the interpreter lock
    // is released.
    int rc = um_without_lock([micros] {
        return _UmOS_Select(0, nullptr, nullptr, nullptr, micros);
    });
    if (rc != 0) {
        // An interruption is not an error in itself. The handlers run now; if one raises, its
        // exception is passed on, otherwise the call returns None early and the remaining time is
        // not slept.
        if (errno != EINTR)
            return UmErr_SetFromErrno(UmExc_IOError);
        if (UmErr_CheckSignals())
            return nullptr;
    }
    Um_INCREF(Um_None);
    return Um_None;
}

UmObject *time_gmtime(UmObject *, UmObject *args) {
    UmObject *arg = nullptr;
    if (!UmArg_ParseTuple(args, "|O:gmtime", &arg))
        return nullptr;
    return time_convert(arg, gmtime_r);
}

UmObject *time_localtime(UmObject *, UmObject *args) {
    UmObject *arg = nullptr;
    if (!UmArg_ParseTuple(args, "|O:localtime", &arg))
        return nullptr;
    return time_convert(arg, localtime_r);
}

UmObject *time_asctime(UmObject *, UmObject *args) {
    UmObject *tup = nullptr;
    struct tm buf;
    if (!UmArg_ParseTuple(args, "|O:asctime", &tup))
        return nullptr;
    if (!tm_or_now(tup, &buf))
        return nullptr;
    // Room for the 24 characters, the newline and the terminating null that asctime_r writes for a
    // four-digit year.
    char text[26];
    return without_newline(asctime_r(&buf, text));
}

// Goes from seconds to text without building a tuple. Absent or None means now; other values pass
// the same range check as in time_convert.
UmObject *time_ctime(UmObject *, UmObject *args) {
    UmObject *ot = nullptr;
    if (!UmArg_ParseTuple(args, "|O:ctime", &ot))
        return nullptr;
    time_t tt;
    if (ot == nullptr || ot == Um_None) {
        tt = time(nullptr);
    } else {
        double dt = UmFloat_AsDouble(ot);
        if (dt == -1.0 && UmErr_Occurred())
            return nullptr;
        UmOS_time_t t = _UmTime_DoubleToTimet(dt);
        // As in time_convert, the mark alone could be the valid second 4294967295.
        if (t == (UmOS_time_t)-1 && UmErr_Occurred())
            return nullptr;
        tt = t;
    }
    char text[26];
    return without_newline(ctime_r(&tt, text));
}

// Results outside the platform's time type are its failure too.
UmObject *time_mktime(UmObject *, UmObject *args) {
    UmObject *tup;
    if (!UmArg_ParseTuple(args, "O:mktime", &tup))
        return nullptr;
    struct tm buf;
    if (!struct_time_to_tm(tup, &buf))
        return nullptr;
    time_t tt = mktime(&buf);
    // mktime reports failure as -1, which the lower bound catches together with real times before
    // 1970. The upper bound is the last second of the platform's unsigned range, so 4294967295 is
    // still accepted.
    if (tt < 0 || tt > (time_t)0xFFFFFFFFu) {
        UmErr_SetString(UmExc_OverflowError, "mktime argument out of range");
        return nullptr;
    }
    return UmFloat_FromDouble((double)tt);
}

// One row of the table below: a pointer to a member of struct tm, the inclusive bounds for it and
// the error text.
struct RangeCheck {
    int tm::*field;
    int low, high;
    const char *message;
};

// The bounds apply after struct_time_to_tm has shifted the fields. Months 1 to 12 arrive as 0 to
// 11, so month 0 arrives as -1 and is refused; days of the year 1 to 366 arrive as 0 to 365. The
// weekday has already been reduced modulo 7, so only a negative one can fail. The year has no row
// because struct_time_to_tm has checked it.
constexpr RangeCheck kStrftimeChecks[] = {
    {&tm::tm_mon, 0, 11, "month out of range"},
    {&tm::tm_mday, 1, 31, "day of month out of range"},
    {&tm::tm_hour, 0, 23, "hour out of range"},
    {&tm::tm_min, 0, 59, "minute out of range"},
    {&tm::tm_sec, 0, 61, "seconds out of range"},
    {&tm::tm_wday, 0, INT_MAX, "day of week out of range"},
    {&tm::tm_yday, 0, 365, "day of year out of range"},
    {&tm::tm_isdst, -1, 1, "daylight savings flag out of range"},
};

// The buffer starts at 1024 bytes and doubles until the platform writes
// something or it has reached 256 times the format's length: an empty
// result is then the formatted text.
UmObject *time_strftime(UmObject *, UmObject *args) {
    UmObject *tup = nullptr;
    char *fmt;
    if (!UmArg_ParseTuple(args, "s|O:strftime", &fmt, &tup))
        return nullptr;
    struct tm buf;
    if (!tm_or_now(tup, &buf))
        return nullptr;
    // Rows are tried in table order, so with several bad fields the message names the first. The C
    // library may use month and weekday as indexes into its name tables, so the checks come before
    // strftime is called.
    for (const RangeCheck &c : kStrftimeChecks) {
        int v = buf.*c.field;
        if (v < c.low || v > c.high) {
            UmErr_SetString(UmExc_ValueError, c.message);
            return nullptr;
        }
    }
    // A format of 10 characters gives a limit of 2560, so an empty result is retried at 2048 and
    // 4096 bytes and then accepted. An empty format gives 0 and finishes on the first pass.
    long long limit = 256LL * (long long)strlen(fmt);
    UmOutputBuffer out(1024);
    if (!out.ok())
        return nullptr;
    for (;;) {
        // strftime returns 0 both when the buffer is too small and when the text really is empty,
        // for instance for a field that is blank in the current locale. The size limit is what
        // ends the loop in the second case.
        size_t n = strftime(out.data(), (size_t)out.size(), fmt, &buf);
        if (n > 0 || out.size() >= limit)
            return out.finish((int)n);
        if (out.grow_doubling() < 0)
            return nullptr;
    }
}

// Parsing is left to the separate _strptime module, imported on each call. The module reference is
// dropped whether or not the call succeeds, and a null result carries its error to the caller.
UmObject *time_strptime(UmObject *, UmObject *args) {
    UmObject *module = UmImport_ImportModule("_strptime");
    if (module == nullptr)
        return nullptr;
    UmObject *result = UmObject_CallMethod(module, "strptime", "O", args);
    Um_DECREF(module);
    return result;
}

// One sample of the zone: its offset west of Greenwich and its name.
void zone_at(time_t t, long *offset, char name[10]) {
    struct tm p;
    memset(&p, 0, sizeof p);
    localtime_r(&t, &p);
    *offset = -p.tm_gmtoff;
    const char *zone = p.tm_zone != nullptr ? p.tm_zone : "   ";
    // Names are cut to 9 characters. strncpy does not terminate a name that fills its limit, hence
    // the explicit null after it.
    strncpy(name, zone, 9);
    name[9] = '\0';
}

// timezone, altzone, daylight and tzname from two samples half a year
// apart; in the southern hemisphere the second is the standard time.
int set_timezone_values(UmObject *module) {
    // A year of 365 days and 6 hours, 31557600 seconds. Rounding the present down to a multiple of
    // it lands near the start of January, and half of it more lands near the start of July.
    constexpr time_t kYear = (365 * 24 + 6) * 3600;
    time_t t = (time(nullptr) / kYear) * kYear;
    long janzone, julyzone;
    char janname[10], julyname[10];
    zone_at(t, &janzone, janname);
    zone_at(t + kYear / 2, &julyzone, julyname);
    // Daylight time lies further east, so the larger offset is the standard one. With 18000 in
    // January and 14400 in July, timezone is 18000 and altzone 14400. With -39600 and -36000 the
    // test is false, and July supplies timezone, -36000. Equal offsets count as north and make
    // daylight 0.
    bool north = janzone >= julyzone;
    if (UmModule_AddIntConstant(module, "timezone", north ? janzone : julyzone) < 0 ||
        UmModule_AddIntConstant(module, "altzone", north ? julyzone : janzone) < 0 ||
        UmModule_AddIntConstant(module, "daylight", janzone != julyzone) < 0)
        return -1;
    // The names follow the same choice as the offsets, standard time first.
    UmObject *names = Um_BuildValue("(zz)", north ? janname : julyname, north ? julyname : janname);
    if (names == nullptr)
        return -1;
    if (UmModule_AddObject(module, "tzname", names) < 0) {
        // The module did not take over the tuple, so the reference is still ours to drop.
        Um_DECREF(names);
        return -1;
    }
    return 0;
}

UmObject *time_tzset(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":tzset"))
        return nullptr;
    UmObject *module = UmImport_ImportModule("time");
    if (module == nullptr)
        return nullptr;
    // Has to come before the samples are taken: it makes the C library reread TZ, and
    // set_timezone_values would otherwise publish the previous zone again.
    tzset();
    int rc = set_timezone_values(module);
    Um_DECREF(module);
    if (rc < 0)
        return nullptr;
    Um_INCREF(Um_None);
    return Um_None;
}

const char module_doc[] =
    "This module provides various functions to manipulate time values.\n"
    "\n"
    "There are two standard representations of time.  One is the number\n"
    "of seconds since the Epoch, in UTC (a.k.a. GMT).  It may be an integer\n"
    "or a floating point number (to represent fractions of seconds).\n"
    "The Epoch is system-defined; on this platform it is 1970, and the\n"
    "last second it can represent is in 2106.\n"
    "\n"
    "The other representation is a tuple of 9 integers giving local time.\n"
    "The tuple items are:\n"
    "  year (four digits, e.g. 1998)\n"
    "  month (1-12)\n"
    "  day (1-31)\n"
    "  hours (0-23)\n"
    "  minutes (0-59)\n"
    "  seconds (0-59)\n"
    "  weekday (0-6, Monday is 0)\n"
    "  Julian day (day in the year, 1-366)\n"
    "  DST (Daylight Savings Time) flag (-1, 0 or 1)\n"
    "If the DST flag is 0, the time is given in the regular time zone;\n"
    "if it is 1, the time is given in the DST time zone;\n"
    "if it is -1, mktime() should guess based on the date and time.\n"
    "\n"
    "Variables:\n"
    "\n"
    "timezone -- difference in seconds between UTC and local standard time\n"
    "altzone -- difference in  seconds between UTC and local DST time\n"
    "daylight -- whether local time should reflect DST\n"
    "tzname -- tuple of (standard time zone name, DST time zone name)\n"
    "\n"
    "Functions:\n"
    "\n"
    "time() -- return current time in seconds since the Epoch as a float\n"
    "clock() -- return CPU time since process start as a float\n"
    "sleep() -- delay for a number of seconds given as a float\n"
    "gmtime() -- convert seconds since Epoch to UTC tuple\n"
    "localtime() -- convert seconds since Epoch to local time tuple\n"
    "asctime() -- convert time tuple to string\n"
    "ctime() -- convert time in seconds to string\n"
    "mktime() -- convert local time tuple to seconds since Epoch\n"
    "strftime() -- convert time tuple to string according to format specification\n"
    "strptime() -- parse string to time tuple according to format specification\n"
    "tzset() -- change the local timezone";

UmMethodDef time_methods[] = {
    {"time", time_time, METH_VARARGS,
     "time() -> floating point number\n\n"
     "Return the current time in seconds since the Epoch.\n"
     "Fractions of a second may be present if the system clock provides them."},
    {"clock", time_clock, METH_VARARGS,
     "clock() -> floating point number\n\n"
     "Return the CPU time or real time since the start of the process or since\n"
     "the first call to clock().  This has as much precision as the system\n"
     "records."},
    {"sleep", time_sleep, METH_VARARGS,
     "sleep(seconds)\n\n"
     "Delay execution for a given number of seconds.  The argument may be\n"
     "a floating point number for subsecond precision."},
    {"gmtime", time_gmtime, METH_VARARGS,
     "gmtime([seconds]) -> (tm_year, tm_mon, tm_day, tm_hour, tm_min,\n"
     "                       tm_sec, tm_wday, tm_yday, tm_isdst)\n\n"
     "Convert seconds since the Epoch to a time tuple expressing UTC (a.k.a.\n"
     "GMT).  When 'seconds' is not passed in, convert the current time instead."},
    {"localtime", time_localtime, METH_VARARGS,
     "localtime([seconds]) -> (tm_year,tm_mon,tm_day,tm_hour,tm_min,tm_sec,tm_wday,tm_yday,tm_isdst)\n\n"
     "Convert seconds since the Epoch to a time tuple expressing local time.\n"
     "When 'seconds' is not passed in, convert the current time instead."},
    {"asctime", time_asctime, METH_VARARGS,
     "asctime([tuple]) -> string\n\n"
     "Convert a time tuple to a string, e.g. 'Sat Jun 06 16:26:11 1998'.\n"
     "When the time tuple is not present, current time as returned by localtime()\n"
     "is used."},
    {"ctime", time_ctime, METH_VARARGS,
     "ctime(seconds) -> string\n\n"
     "Convert a time in seconds since the Epoch to a string in local time.\n"
     "This is equivalent to asctime(localtime(seconds)). When the time tuple is\n"
     "not present, current time as returned by localtime() is used."},
    {"mktime", time_mktime, METH_VARARGS,
     "mktime(tuple) -> floating point number\n\n"
     "Convert a time tuple in local time to seconds since the Epoch."},
    {"strftime", time_strftime, METH_VARARGS,
     "strftime(format[, tuple]) -> string\n\n"
     "Convert a time tuple to a string according to a format specification.\n"
     "See the library reference manual for formatting codes. When the time tuple\n"
     "is not present, current time as returned by localtime() is used."},
    {"strptime", time_strptime, METH_VARARGS,
     "strptime(string, format) -> struct_time\n\n"
     "Parse a string to a time tuple according to a format specification.\n"
     "See the library reference manual for formatting codes (same as strftime())."},
    {"tzset", time_tzset, METH_VARARGS,
     "tzset(zone)\n\n"
     "Initialize, or reinitialize, the local timezone to the value stored in\n"
     "os.environ['TZ']. The TZ environment variable should be specified in\n"
     "standard Unix timezone format as documented in the tzset man page\n"
     "(eg. 'US/Eastern', 'Europe/Amsterdam'). Unknown timezones will silently\n"
     "fall back to UTC."},
    {nullptr, nullptr, 0, nullptr},
};

int finish_time_module(UmObject *module) {
    // accept2dyear becomes 1 when the variable is unset or empty and 0 when it has any text, even
    // "0". When the interpreter ignores its environment, the variable counts as unset.
    const char *y2k = Um_IgnoreEnvironmentFlag ? nullptr : getenv("UMBRIXY2K");
    if (UmModule_AddIntConstant(module, "accept2dyear", y2k == nullptr || *y2k == '\0') < 0)
        return -1;
    UmObject *dict = UmModule_GetDict(module);
    // The new reference is taken before the old one is dropped, because on a second initialisation
    // both may be the same dictionary.
    Um_INCREF(dict);
    Um_XDECREF(time_module_dict);
    time_module_dict = dict;
    if (set_timezone_values(module) < 0)
        return -1;
    // The type is made once per process; a second initialisation
    // publishes it again.
    if (!(struct_time_type.tp_flags & UM_TPFLAGS_READY)) {
        UmStructSequence_InitType(&struct_time_type, &struct_time_desc);
        // The type initialiser's result is not available as a value here, so failure is detected
        // through the error state.
        if (UmErr_Occurred())
            return -1;
    }
    // The module takes over one reference on success. The type is a static object used by
    // tmtotuple as well, so an extra reference is made for the module and dropped again if
    // publishing fails.
    Um_INCREF(&struct_time_type);
    if (UmModule_AddObject(module, "struct_time", (UmObject *)&struct_time_type) < 0) {
        Um_DECREF(&struct_time_type);
        return -1;
    }
    return 0;
}

const UmModuleSpec time_module = {
    .name = "time",
    .doc = module_doc,
    .methods = time_methods,
    .init = finish_time_module,
};

}  // namespace

// The range is checked before any conversion: NaN, infinities and huge
// values have no integer to truncate to.
UmOS_time_t _UmTime_DoubleToTimet(double x) {
    // The negated form also refuses NaN. The cast truncates toward zero, so -0.5 is accepted and
    // becomes 0, while -1.0 is refused; 4294967295.9 becomes 4294967295.
    if (!(x > -1.0 && x < 4294967296.0)) {
        UmErr_SetString(UmExc_ValueError, "timestamp out of range for platform time_t");
        // This value is also a legitimate result, so callers have to check for a pending error
        // when they see it.
        return (UmOS_time_t)-1;
    }
    return (UmOS_time_t)x;
}

extern "C" void inittime(void) { _UmModule_FromSpec(time_module); }
