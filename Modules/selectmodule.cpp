// The select module: waiting until descriptors are ready for reading,
// writing or an exceptional condition. Descriptors are those of a DOS
// descriptor set (0 to 255); the wait goes through the thread library
// (_UmOS_Select), so that other threads run meanwhile and a signal handled
// by a script ends the wait of the main thread.
#define UM_SOURCE_FILE "Modules/selectmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "umsignal.h"

#include <errno.h>
#include <math.h>
#include <sys/select.h>

namespace {

UmObject *select_error_class;

// The platform's descriptor set holds 256 descriptors.
constexpr int kSetSize = 256;

// One argument sequence: its objects with their descriptors, in order.
struct DescriptorList {
    UmObject *objects[kSetSize];
    int fds[kSetSize];
    int count = 0;

    ~DescriptorList() {
        for (int i = 0; i < count; i++)
            Um_DECREF(objects[i]);
    }
};

// Reads one argument into a descriptor set and list: the highest
// descriptor plus one (0 for an empty sequence), or -1 with the error set.
// fileno() methods run script code that may change the sequence, so its
// length is read again for every item.
int seq2set(UmObject *seq, fd_set *set, DescriptorList *list) {
    FD_ZERO(set);
    UmRef fast(UmSequence_Fast(seq, "arguments 1-3 must be sequences"));
    if (!fast)
        return -1;
    int max = -1;
    for (int i = 0; i < UmSequence_Fast_GET_SIZE(fast.get()); i++) {
        UmRef item = UmRef::borrow(UmSequence_Fast_GET_ITEM(fast.get(), i));
        int fd = UmObject_AsFileDescriptor(item.get());
        if (fd == -1)
            return -1;
        if (fd < 0 || fd >= kSetSize) {
            UmErr_SetString(UmExc_ValueError, "filedescriptor out of range in select()");
            return -1;
        }
        if (list->count >= kSetSize) {
            UmErr_SetString(UmExc_ValueError, "too many file descriptors in select()");
            return -1;
        }
        FD_SET(fd, set);
        if (fd > max)
            max = fd;
        list->objects[list->count] = item.release();
        list->fds[list->count] = fd;
        list->count++;
    }
    return max + 1;
}

// The objects of the list whose descriptors are in the set, in order (a
// new list), or null.
UmObject *set2list(const fd_set *set, const DescriptorList &list) {
    UmRef result(UmList_New(0));
    if (!result)
        return nullptr;
    for (int i = 0; i < list.count; i++) {
        if (FD_ISSET(list.fds[i], set) && UmList_Append(result.get(), list.objects[i]) < 0)
            return nullptr;
    }
    return result.release();
}

// The time-out in microseconds (-1: none): true, or false with the error.
bool parse_timeout(UmObject *arg, long long *timeout_us) {
    if (arg == nullptr || arg == Um_None) {
        *timeout_us = -1;
        return true;
    }
    UmNumberMethods *nb = arg->ob_type->tp_as_number;
    if (nb == nullptr || (nb->nb_int == nullptr && nb->nb_float == nullptr)) {
        UmErr_SetString(UmExc_TypeError, "timeout must be a float or None");
        return false;
    }
    double value = UmFloat_AsDouble(arg);
    if (value == -1.0 && UmErr_Occurred())
        return false;
    if (value > 2147483647.0) {
        UmErr_SetString(UmExc_OverflowError, "timeout period too long");
        return false;
    }
    // A negative (or NaN) time-out is refused as the platform's select
    // refuses it, not taken as a wait without end.
    if (!(value >= 0.0)) {
        errno = EINVAL;
        UmErr_SetFromErrno(select_error_class);
        return false;
    }
    long long seconds = static_cast<long long>(value);
    long long micro = static_cast<long long>((value - static_cast<double>(seconds)) * 1000000.0);
    *timeout_us = seconds * 1000000 + micro;
    return true;
}

UmObject *select_select(UmObject *, UmObject *args) {
    UmObject *ifdlist, *ofdlist, *efdlist, *tout = nullptr;
    if (!UmArg_ParseTuple(args, "OOO|O:select", &ifdlist, &ofdlist, &efdlist, &tout))
        return nullptr;
    long long timeout_us;
    if (!parse_timeout(tout, &timeout_us))
        return nullptr;
    fd_set ifdset, ofdset, efdset;
    DescriptorList rfd, wfd, efd;
    int imax = seq2set(ifdlist, &ifdset, &rfd);
    if (imax < 0)
        return nullptr;
    int omax = seq2set(ofdlist, &ofdset, &wfd);
    if (omax < 0)
        return nullptr;
    int emax = seq2set(efdlist, &efdset, &efd);
    if (emax < 0)
        return nullptr;
    int max = imax > omax ? imax : omax;
    if (emax > max)
        max = emax;
    int n = um_without_lock(
        [&] { return _UmOS_Select(max, &ifdset, &ofdset, &efdset, timeout_us); });
    if (n < 0)
        return UmErr_SetFromErrno(select_error_class);
    if (n == 0) {
        // Nothing is ready: the same new empty list three times.
        UmRef empty(UmList_New(0));
        if (!empty)
            return nullptr;
        return Um_BuildValue("(OOO)", empty.get(), empty.get(), empty.get());
    }
    UmRef r(set2list(&ifdset, rfd));
    UmRef w(set2list(&ofdset, wfd));
    UmRef e(set2list(&efdset, efd));
    if (!r || !w || !e)
        return nullptr;
    return Um_BuildValue("(OOO)", r.get(), w.get(), e.get());
}

UmMethodDef select_methods[] = {
    {"select", UmCFunction_CAST(select_select), METH_VARARGS,
     "select(rlist, wlist, xlist[, timeout]) -> (rlist, wlist, xlist)\n"
     "\n"
     "Wait until one or more file descriptors are ready for some kind of I/O.\n"
     "The first three arguments are sequences of file descriptors to be waited for:\n"
     "rlist -- wait until ready for reading\n"
     "wlist -- wait until ready for writing\n"
     "xlist -- wait for an ``exceptional condition''\n"
     "If only one kind of condition is required, pass [] for the other lists.\n"
     "A file descriptor is either a socket or file object, or a small integer\n"
     "gotten from a fileno() method call on one of those.\n"
     "\n"
     "The optional 4th argument specifies a timeout in seconds; it may be\n"
     "a floating point number to specify fractions of seconds.  If it is absent\n"
     "or None, the call will never time out.\n"
     "\n"
     "The return value is a tuple of three lists corresponding to the first three\n"
     "arguments; each contains the subset of the corresponding file descriptors\n"
     "that are ready.\n"
     "\n"
     "*** IMPORTANT NOTICE ***\n"
     "On Windows, only sockets are supported; on Unix, all file descriptors."},
    {nullptr, nullptr, 0, nullptr},
};

const char select_doc[] =
    "This module supports asynchronous I/O on multiple file descriptors.\n"
    "\n"
    "*** IMPORTANT NOTICE ***\n"
    "On Windows, only sockets are supported; on Unix, all file descriptors.";

const UmModuleException select_exceptions[] = {
    {"error", "select.error", &select_error_class},
};

const UmModuleSpec select_module = {
    .name = "select",
    .doc = select_doc,
    .methods = select_methods,
    .exceptions = select_exceptions,
};

}  // namespace

extern "C" void initselect(void) { _UmModule_FromSpec(select_module); }
