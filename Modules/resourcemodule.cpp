// The resource module: resource usage of the process and its children, and
// the limits on resources. Resource and "who" numbers are the platform's
// (RLIMIT_NOFILE is 8) and translated for each host call; host limits
// beyond the published 31-bit range (unlimited among them) read as
// 0x7fffffff, and 0x7fffffff is written back as unlimited.
#define UM_SOURCE_FILE "Modules/resourcemodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Offers the host's getrusage, getrlimit, setrlimit and getpagesize to scripts and keeps host
// numbering out of their sight. A resource number passes through host_resource before the host
// sees it, and limit values pass through host_limit on the way in and published_limit on the way
// out. Arguments the host would reject become ValueError, while other host failures raise
// resource_error. The record type used by getrusage is filled in by the module's init hook, which
// has to run before a record is made.
UmObject *resource_error;

// Scripts see this value as "unlimited". It is also the mask that setrlimit lays over incoming
// values, so it must stay a number whose low bits are all set.
constexpr long kInfinity = 0x7fffffff;

// The host's resource for each published one, indexed 0 to 8.
constexpr int kResources[] = {
    RLIMIT_CPU, RLIMIT_FSIZE, RLIMIT_DATA,    RLIMIT_STACK,  RLIMIT_CORE,
    RLIMIT_RSS, RLIMIT_MEMLOCK, RLIMIT_NPROC, RLIMIT_NOFILE,
};
// Taken from the table itself, so the range check in host_resource follows when an entry is added.
constexpr unsigned kResourceCount = sizeof kResources / sizeof kResources[0];

// The position of a row here is the index of the item in the record. resource_getrusage fills
// items by number, so the two orders must be changed together.
UmStructSequence_Field struct_rusage_fields[] = {
    {"ru_utime", "user time used"},
    {"ru_stime", "system time used"},
    {"ru_maxrss", "max. resident set size"},
    {"ru_ixrss", "shared memory size"},
    {"ru_idrss", "unshared data size"},
    {"ru_isrss", "unshared stack size"},
    {"ru_minflt", "page faults not requiring I/O"},
    {"ru_majflt", "page faults requiring I/O"},
    {"ru_nswap", "number of swap outs"},
    {"ru_inblock", "block input operations"},
    {"ru_oublock", "block output operations"},
    {"ru_msgsnd", "IPC messages sent"},
    {"ru_msgrcv", "IPC messages received"},
    {"ru_nsignals", "signals received"},
    {"ru_nvcsw", "voluntary context switches"},
    {"ru_nivcsw", "involuntary context switches"},
    {nullptr, nullptr},
};

// The 16 is the number of named rows above without the closing null row: two times and fourteen
// counts.
UmStructSequence_Desc struct_rusage_desc = {
    "resource.struct_rusage",
    "struct_rusage: Result from getrusage.\n\n"
    "This object may be accessed either as a tuple of\n"
    "    (utime,stime,maxrss,ixrss,idrss,isrss,minflt,majflt,\n"
    "    nswap,inblock,oublock,msgsnd,msgrcv,nsignals,nvcsw,nivcsw)\n"
    "or via the attributes ru_utime, ru_stime, ru_maxrss, and so on.",
    struct_rusage_fields,
    16,
};

UmTypeObject struct_rusage_type;

// Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
double seconds_of(const struct timeval &tv) {
    return static_cast<double>(static_cast<unsigned long>(tv.tv_sec)) +
           static_cast<double>(tv.tv_usec) * 1e-6;
}

UmObject *resource_getrusage(UmObject *, UmObject *args) {
    int who;
    if (!UmArg_ParseTuple(args, "i:getrusage", &who))
        return nullptr;
    // RUSAGE_SELF and RUSAGE_CHILDREN are numbered alike; the host's other
    // values have no published name.
    struct rusage ru;
    int result;
    // Any other number is given the same errno that the host uses for a bad argument, so both
    // cases end in the ValueError below without a host call.
    if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN) {
        errno = EINVAL;
        result = -1;
    } else {
        result = getrusage(who, &ru);
    }
    if (result < 0) {
        if (errno == EINVAL) {
            UmErr_SetString(UmExc_ValueError, "invalid who parameter");
            return nullptr;
        }
        return UmErr_SetFromErrno(resource_error);
    }
    UmObject *v = UmStructSequence_New(&struct_rusage_type);
    if (v == nullptr)
        return nullptr;
    // The order follows the field table from ru_maxrss on. The two times take items 0 and 1, so
    // counts[0] lands in item 2 and counts[13] in item 15.
    const long counts[] = {ru.ru_maxrss, ru.ru_ixrss,  ru.ru_idrss,  ru.ru_isrss,
                           ru.ru_minflt, ru.ru_majflt, ru.ru_nswap,  ru.ru_inblock,
                           ru.ru_oublock, ru.ru_msgsnd, ru.ru_msgrcv, ru.ru_nsignals,
                           ru.ru_nvcsw,  ru.ru_nivcsw};
    UmStructSequence_SET_ITEM(v, 0, UmFloat_FromDouble(seconds_of(ru.ru_utime)));
    UmStructSequence_SET_ITEM(v, 1, UmFloat_FromDouble(seconds_of(ru.ru_stime)));
    for (int i = 0; i < 14; i++)
        UmStructSequence_SET_ITEM(v, i + 2, UmInt_FromLong(counts[i]));
    // The items are stored without testing each one; a failed float or int creation shows up here,
    // and the partly filled record is dropped.
    if (UmErr_Occurred()) {
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

// The host's resource for a published one: true, or false with ValueError.
bool host_resource(int resource, int *host) {
    // The cast lets one comparison cover both ends of the range: -1 becomes 4294967295 and is
    // refused like 9 is.
    if (static_cast<unsigned>(resource) >= kResourceCount) {
        UmErr_SetString(UmExc_ValueError, "invalid resource specified");
        return false;
    }
    *host = kResources[resource];
    return true;
}

// Narrows a host limit to the published range: 1024 stays 1024, while 0x80000000 and RLIM_INFINITY
// both give 0x7fffffff. A large finite limit therefore can't be told from unlimited after reading.
long published_limit(rlim_t limit) {
    return limit == RLIM_INFINITY || limit > static_cast<rlim_t>(kInfinity)
               ? kInfinity
               : static_cast<long>(limit);
}

// The reverse direction. A limit that was read as 0x7fffffff and is passed back unchanged asks the
// host for no limit at all.
rlim_t host_limit(long limit) {
    return limit == kInfinity ? RLIM_INFINITY : static_cast<rlim_t>(limit);
}

UmObject *resource_getrlimit(UmObject *, UmObject *args) {
    int resource, host;
    if (!UmArg_ParseTuple(args, "i:getrlimit", &resource))
        return nullptr;
    if (!host_resource(resource, &host))
        return nullptr;
    struct rlimit rl;
    if (getrlimit(host, &rl) < 0)
        return UmErr_SetFromErrno(resource_error);
    return Um_BuildValue("ll", published_limit(rl.rlim_cur), published_limit(rl.rlim_max));
}

UmObject *resource_setrlimit(UmObject *, UmObject *args) {
    int resource, host;
    UmObject *soft, *hard;
    if (!UmArg_ParseTuple(args, "i(OO):setrlimit", &resource, &soft, &hard))
        return nullptr;
    if (!host_resource(resource, &host))
        return nullptr;
    // -1 is both a legal value and the error mark of the conversion, so only a pending exception
    // tells them apart.
    long cur = UmInt_AsLong(soft);
    if (cur == -1 && UmErr_Occurred())
        return nullptr;
    long max = UmInt_AsLong(hard);
    if (max == -1 && UmErr_Occurred())
        return nullptr;
    struct rlimit rl;
    // The mask keeps the low 31 bits, which turns -1 into 0x7fffffff and so into unlimited. 4096
    // passes unchanged.
    rl.rlim_cur = host_limit(cur & kInfinity);
    rl.rlim_max = host_limit(max & kInfinity);
    if (setrlimit(host, &rl) < 0) {
        // The resource number was checked before, so EINVAL is put down to the pair of limits,
        // with the soft one above the hard one.
        if (errno == EINVAL)
            UmErr_SetString(UmExc_ValueError, "current limit exceeds maximum limit");
        else if (errno == EPERM)
            UmErr_SetString(UmExc_ValueError, "not allowed to raise maximum limit");
        else
            UmErr_SetFromErrno(resource_error);
        return nullptr;
    }
    Um_RETURN_NONE;
}

UmObject *resource_getpagesize(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":getpagesize"))
        return nullptr;
    return UmInt_FromLong(getpagesize());
}

UmMethodDef resource_methods[] = {
    {"getrusage", UmCFunction_CAST(resource_getrusage), METH_VARARGS, nullptr},
    {"getrlimit", UmCFunction_CAST(resource_getrlimit), METH_VARARGS, nullptr},
    {"setrlimit", UmCFunction_CAST(resource_setrlimit), METH_VARARGS, nullptr},
    {"getpagesize", UmCFunction_CAST(resource_getpagesize), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleException resource_exceptions[] = {
    {"error", "resource.error", &resource_error},
};

// The RLIMIT numbers are indexes into kResources and must match its order. The RUSAGE values reach
// the host untranslated, so they have to equal the host's own.
const UmIntConstant resource_constants[] = {
    {"RLIMIT_CPU", 0},     {"RLIMIT_FSIZE", 1}, {"RLIMIT_DATA", 2},   {"RLIMIT_STACK", 3},
    {"RLIMIT_CORE", 4},    {"RLIMIT_NOFILE", 8}, {"RLIMIT_RSS", 5},   {"RLIMIT_NPROC", 7},
    {"RLIMIT_MEMLOCK", 6}, {"RUSAGE_SELF", 0},  {"RUSAGE_CHILDREN", -1},
    {"RLIM_INFINITY", kInfinity},
};

// After the class: the record type (built once), then the constants.
int add_rusage_and_constants(UmObject *module) {
    // The type is a static object that outlives one initialisation, so a second run finds the
    // ready flag and leaves it alone.
    if (!(struct_rusage_type.tp_flags & UM_TPFLAGS_READY)) {
        UmStructSequence_InitType(&struct_rusage_type, &struct_rusage_desc);
        if (UmErr_Occurred())
            return -1;
    }
    // This reference is meant for the module. It is given back here only when the add fails.
    Um_INCREF(&struct_rusage_type);
    if (UmModule_AddObject(module, "struct_rusage", reinterpret_cast<UmObject *>(&struct_rusage_type)) < 0) {
        Um_DECREF(&struct_rusage_type);
        return -1;
    }
    return _UmModule_AddIntConstants(module, resource_constants);
}

const UmModuleSpec resource_module = {
    .name = "resource",
    .methods = resource_methods,
    .exceptions = resource_exceptions,
    .init = add_rusage_and_constants,
};

}  // namespace

// Entry point of the module; the spec carries everything the shared module builder needs, the init
// hook included.
extern "C" void initresource(void) { _UmModule_FromSpec(resource_module); }
