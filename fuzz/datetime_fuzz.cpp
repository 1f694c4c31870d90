// The datetime types over arbitrary pickled state. The first byte picks
// the type (date, time, datetime) and the number of days of a timedelta;
// the rest is the state string given to the constructor. A state that is
// accepted must make an object whose every method works (errors such as
// an overflow of the arithmetic are fine) and whose reduce state builds an
// equal object; a refused state must leave ValueError or TypeError.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Umbrix.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

UmObject *module;

UmObject *attr(UmObject *o, const char *name) {
    UmObject *r = UmObject_GetAttrString(o, name);
    check(r != nullptr);
    return r;
}

// Calls o.name(), which must succeed for any accepted (naive) state.
void call_method(UmObject *o, const char *name) {
    UmObject *r = UmObject_CallMethod(o, name, nullptr);
    check(r != nullptr);
    Um_DECREF(r);
}

void exercise(UmObject *obj, UmObject *delta, bool has_date, bool has_time) {
    UmObject *text = UmObject_Repr(obj);
    check(text != nullptr);
    Um_DECREF(text);
    text = UmObject_Str(obj);
    check(text != nullptr);
    Um_DECREF(text);
    check(UmObject_Hash(obj) != -1);
    call_method(obj, "isoformat");
    // strftime goes through the time module; only a year before 1900 is
    // refused.
    UmObject *formatted = UmObject_CallMethod(obj, "strftime", const_cast<char *>("s"),
                                              "%Y-%m-%d %H:%M:%S %j %w %z %Z %%");
    if (formatted == nullptr) {
        check(UmErr_ExceptionMatches(UmExc_ValueError));
        UmErr_Clear();
    }
    Um_XDECREF(formatted);
    if (has_date) {
        call_method(obj, "ctime");
        call_method(obj, "toordinal");
        call_method(obj, "weekday");
        call_method(obj, "isocalendar");
        call_method(obj, "timetuple");
        if (has_time)
            call_method(obj, "utctimetuple");
        for (UmObject *r : {UmNumber_Add(obj, delta), UmNumber_Subtract(obj, delta)}) {
            if (r == nullptr) {
                check(UmErr_ExceptionMatches(UmExc_OverflowError));
                UmErr_Clear();
            }
            Um_XDECREF(r);
        }
    }
    // The reduce state builds an equal object.
    UmObject *reduced = UmObject_CallMethod(obj, "__reduce__", nullptr);
    check(reduced != nullptr && UmTuple_Check(reduced));
    UmObject *copy = UmObject_Call(UmTuple_GET_ITEM(reduced, 0), UmTuple_GET_ITEM(reduced, 1), nullptr);
    check(copy != nullptr);
    check(UmObject_RichCompareBool(copy, obj, Um_EQ) == 1);
    Um_DECREF(copy);
    Um_DECREF(reduced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_Initialize();
        module = UmImport_ImportModule("datetime");
        check(module != nullptr);
        initialised = true;
    }
    if (size == 0 || size > 64)
        return 0;
    const char *names[] = {"date", "time", "datetime"};
    const unsigned char sel = data[0];
    const char *name = names[(sel & 3) % 3];
    UmObject *type = attr(module, name);
    UmObject *delta_type = attr(module, "timedelta");
    // Up to +-127 * 30 days, with a few seconds that carry.
    UmObject *delta = UmObject_CallFunction(delta_type, const_cast<char *>("ii"),
                                            static_cast<int>(static_cast<int8_t>(sel)) * 30, sel * 397);
    check(delta != nullptr);
    UmObject *state = UmString_FromStringAndSize(reinterpret_cast<const char *>(data + 1),
                                                 static_cast<int>(size - 1));
    check(state != nullptr);
    UmObject *obj = UmObject_CallFunctionObjArgs(type, state, nullptr);
    if (obj == nullptr) {
        check(UmErr_ExceptionMatches(UmExc_ValueError) || UmErr_ExceptionMatches(UmExc_TypeError));
        UmErr_Clear();
    } else {
        const int kind = (sel & 3) % 3;
        exercise(obj, delta, kind != 1, kind != 0);
        Um_DECREF(obj);
    }
    Um_DECREF(state);
    Um_DECREF(delta);
    Um_DECREF(delta_type);
    Um_DECREF(type);
    check(!UmErr_Occurred());
    return 0;
}
