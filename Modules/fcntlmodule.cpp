// The fcntl module: file control, I/O control and locking on descriptors.
// Commands, flags, lock types and ioctl requests are the platform's
// numbers (include/umfcntl.h, include/umtermios.h), translated for each
// host call; a number without a host counterpart fails with EINVAL.
// Calls that may wait run with the interpreter lock released.
#define UM_SOURCE_FILE "Modules/fcntlmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umfcntl.h"
#include "umtermios.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>

namespace {

// Longest string argument in bytes: 1024 is accepted, 1025 is refused. The only longer data taken
// is a writable buffer given to ioctl with a true mutate flag, which bypasses the local copy.
constexpr int kBufferSize = 1024;

// The descriptor argument: an int, a long, or an object with fileno().
int conv_descriptor(UmObject *object, void *p) {
    // Converter for the "O&" format unit: p is the caller's int, and the result is 1 for success
    // or 0 for failure. On failure *p is left untouched, so fd must not be read after a failed
    // parse.
    int fd = UmObject_AsFileDescriptor(object);
    if (fd < 0)
        return 0;
    *static_cast<int *>(p) = fd;
    return 1;
}

// Builds the IOError from the current errno, so nothing that may change errno can run between the
// failing call and this one. Callers return its result directly as their own failure value.
UmObject *raise_io_error() { return UmErr_SetFromErrno(UmExc_IOError); }

// The host's int argument of a command whose argument carries flags.
bool int_argument_to_host(int command, long arg, long *host) {
    // Only F_SETFL carries open flags whose bits need translating; the argument of any other
    // command goes to the host unchanged. On false *host is not set, and the caller raises IOError
    // from errno.
    if (command == UM_F_SETFL) {
        int flags;
        if (UmOS_OpenFlagsToHost(arg, &flags) < 0)
            return false;
        *host = flags;
        return true;
    }
    *host = arg;
    return true;
}

// The argument forms are told apart by parsing twice: first with a required string, then with an
// optional integer. A call with only a descriptor and a command fails the first format and is
// served by the second with arg 0.
UmObject *fcntl_fcntl(UmObject *, UmObject *args) {
    int fd, code;
    char *str;
    int len;
    char buf[kBufferSize];
    if (UmArg_ParseTuple(args, "O&is#:fcntl", conv_descriptor, &fd, &code, &str, &len)) {
        // Must come before the memcpy, since buf is a fixed array on the stack.
        if (len > kBufferSize) {
            UmErr_SetString(UmExc_ValueError, "fcntl string arg too long");
            return nullptr;
        }
        // The host may write into the record, and string objects are immutable, so it gets a copy.
        // The copy also means that the call touches no script object while the lock is released.
        memcpy(buf, str, len);
        // The record is the host's own: it is passed as it is.
        int host_code = UmOS_FcntlCommandToHost(code);
        // An unknown command skips the host call and yields -1, so it shares the error path of a
        // failed call.
        int ret = host_code < 0 ? -1 : um_without_lock([&] { return fcntl(fd, host_code, buf); });
        if (ret < 0)
            return raise_io_error();
        // The result has the length of the argument, whatever number of bytes the host wrote; ret
        // itself is dropped.
        return UmString_FromStringAndSize(buf, len);
    }
    // The failed parse left an exception pending. It has to go before the second attempt, or a
    // successful call would return a value with an error still set.
    UmErr_Clear();
    // The optional unit leaves its variable alone when the argument is missing, so the default is
    // set here.
    int arg = 0;
    if (!UmArg_ParseTuple(args,
                          "O&i|i;fcntl requires a file or file descriptor,"
                          " an integer and optionally a third integer or a string",
                          conv_descriptor, &fd, &code, &arg))
        return nullptr;
    // The command is translated first; the short circuit keeps a failed translation from being
    // overwritten by a later errno.
    int host_code = UmOS_FcntlCommandToHost(code);
    long host_arg;
    if (host_code < 0 || !int_argument_to_host(code, arg, &host_arg))
        return raise_io_error();
    int ret = um_without_lock([&] { return fcntl(fd, host_code, host_arg); });
    if (ret < 0)
        return raise_io_error();
    // Status flags come back in the platform's bits.
    if (code == UM_F_GETFL)
        return UmInt_FromLong(UmOS_OpenFlagsFromHost(ret));
    // Results of other commands pass through as they are, for example the new descriptor from
    // F_DUPFD.
    return UmInt_FromLong(ret);
}

// The host's request for a published one: true, or false with IOError.
// Requests with the top bit set are negative ints in scripts.
bool request_to_host(int code, unsigned long *host) {
    // The cast keeps the 32 bits of code and drops the sign: -2147483648 becomes 2147483648.
    // Without it a negative code could be widened with its sign and match no request.
    long request = UmOS_IoctlRequestToHost(static_cast<unsigned int>(code));
    if (request < 0) {
        // The exception is set here, so callers only return nullptr and must not raise again.
        raise_io_error();
        return false;
    }
    *host = static_cast<unsigned long>(request);
    return true;
}

// Three argument forms are tried in turn: writable buffer, string, integer. Only the first format
// has room for the mutate flag, so a flag given with a string or an integer fails all three parses
// and raises the last one's error.
UmObject *fcntl_ioctl(UmObject *, UmObject *args) {
    int fd;
    int code;
    char *str;
    int len;
    int mutate = 0;
    // Room for the data and a NUL after it.
    char buf[kBufferSize + 1];
    unsigned long request;

    if (UmArg_ParseTuple(args, "O&iw#|i:ioctl", conv_descriptor, &fd, &code, &str, &len, &mutate)) {
        // Three arguments mean that the flag was left out. An explicit 0 makes the tuple four long
        // and gives no warning. UmErr_Warn is negative when the warning has become an exception,
        // which then has to be passed on.
        if (UmTuple_Size(args) == 3) {
            if (UmErr_Warn(UmExc_FutureWarning,
                           "ioctl with mutable buffer will mutate the buffer by default in 2.5") < 0)
                return nullptr;
            mutate = 0;
        }
        // Points at either buf or the caller's memory; later comparisons with buf tell which path
        // was taken.
        char *arg;
        if (mutate) {
            // A long buffer is handed to the call as it is.
            if (len <= kBufferSize) {
                memcpy(buf, str, len);
                // With len at its limit of 1024 this writes index 1024, the extra last byte of
                // buf.
                buf[len] = '\0';
                arg = buf;
            } else {
                arg = str;
            }
        } else {
            // Without mutation the answer is returned as a string built from buf, so data that
            // does not fit has to be refused.
            if (len > kBufferSize) {
                UmErr_SetString(UmExc_ValueError, "ioctl string arg too long");
                return nullptr;
            }
            memcpy(buf, str, len);
            buf[len] = '\0';
            arg = buf;
        }
        if (!request_to_host(code, &request))
            return nullptr;
        int ret;
        // The caller's own buffer could be resized by another thread while
        // the lock is released; only the local copy is used then.
        if (arg == buf)
            ret = um_without_lock([&] { return ioctl(fd, request, arg); });
        else
            ret = ioctl(fd, request, arg);
        if (mutate && arg == buf)
            memcpy(str, buf, len);
        if (ret < 0)
            return raise_io_error();
        // With mutation the data is already in the caller's buffer, which leaves the return value
        // free for the host's number.
        if (mutate)
            return UmInt_FromLong(ret);
        // Reached only with mutate 0, so len was checked against kBufferSize above and buf holds
        // the host's answer.
        return UmString_FromStringAndSize(buf, len);
    }
    // Drops the error of the writable buffer parse, as the argument may still be a string.
    UmErr_Clear();
    if (UmArg_ParseTuple(args, "O&is#:ioctl", conv_descriptor, &fd, &code, &str, &len)) {
        if (len > kBufferSize) {
            UmErr_SetString(UmExc_ValueError, "ioctl string arg too long");
            return nullptr;
        }
        memcpy(buf, str, len);
        buf[len] = '\0';
        if (!request_to_host(code, &request))
            return nullptr;
        int ret = um_without_lock([&] { return ioctl(fd, request, buf); });
        if (ret < 0)
            return raise_io_error();
        // As in fcntl, the string has the argument's length, and the NUL added after the data is
        // not part of it.
        return UmString_FromStringAndSize(buf, len);
    }
    UmErr_Clear();
    int arg = 0;
    if (!UmArg_ParseTuple(args,
                          "O&i|i;ioctl requires a file or file descriptor,"
                          " an integer and optionally a integer or buffer argument",
                          conv_descriptor, &fd, &code, &arg))
        return nullptr;
    if (!request_to_host(code, &request))
        return nullptr;
    int ret = um_without_lock([&] { return ioctl(fd, request, arg); });
    if (ret < 0)
        return raise_io_error();
    return UmInt_FromLong(ret);
}

UmObject *fcntl_flock(UmObject *, UmObject *args) {
    int fd, code;
    if (!UmArg_ParseTuple(args, "O&i:flock", conv_descriptor, &fd, &code))
        return nullptr;
    // LOCK_SH, LOCK_EX, LOCK_NB and LOCK_UN are numbered alike; the host's
    // other bits have no published name.
    if (code & ~(LOCK_SH | LOCK_EX | LOCK_NB | LOCK_UN)) {
        // No host call has failed here, so errno is set by hand for raise_io_error to report. For
        // example, 18 is 16 | LOCK_EX: the bit 16 is left over and the call fails.
        errno = EINVAL;
        return raise_io_error();
    }
    int ret = um_without_lock([&] { return flock(fd, code); });
    if (ret < 0)
        return raise_io_error();
    Um_RETURN_NONE;
}

// Takes LOCK_ numbers like flock, but sets record locks on a byte range through the host's fcntl.
// The record is built from the host's own constants, so no command translation is needed.
UmObject *fcntl_lockf(UmObject *, UmObject *args) {
    int fd, code, whence = 0;
    UmObject *lenobj = nullptr, *startobj = nullptr;
    if (!UmArg_ParseTuple(args, "O&i|OOi:lockf", conv_descriptor, &fd, &code, &lenobj, &startobj,
                          &whence))
        return nullptr;
    // LOCK_UN is matched exactly, the others by bit, with LOCK_SH tested before LOCK_EX. So 0,
    // LOCK_NB alone and LOCK_UN | LOCK_NB all end in the ValueError.
    struct flock l = {};
    if (code == LOCK_UN)
        l.l_type = F_UNLCK;
    else if (code & LOCK_SH)
        l.l_type = F_RDLCK;
    else if (code & LOCK_EX)
        l.l_type = F_WRLCK;
    else {
        UmErr_SetString(UmExc_ValueError, "unrecognized flock argument");
        return nullptr;
    }
    // A length of 0 locks from the start to the end of the file, however far it grows.
    l.l_start = l.l_len = 0;
    if (startobj != nullptr) {
        // -1 is a valid number as well as the error result, so only a pending exception tells a
        // failed conversion from a real -1.
        long start = UmInt_AsLong(startobj);
        if (start == -1 && UmErr_Occurred())
            return nullptr;
        l.l_start = start;
    }
    if (lenobj != nullptr) {
        long length = UmInt_AsLong(lenobj);
        if (length == -1 && UmErr_Occurred())
            return nullptr;
        l.l_len = length;
    }
    l.l_whence = static_cast<short>(whence);
    // F_SETLK fails at once when the lock is held elsewhere, F_SETLKW waits. LOCK_EX | LOCK_NB,
    // which is 2 | 4, gives F_WRLCK with F_SETLK.
    int command = (code & LOCK_NB) ? F_SETLK : F_SETLKW;
    int ret = um_without_lock([&] { return fcntl(fd, command, &l); });
    if (ret < 0)
        return raise_io_error();
    Um_RETURN_NONE;
}

// Each function parses its own argument tuple, hence METH_VARARGS throughout. The null row ends
// the table and has to stay last.
UmMethodDef fcntl_methods[] = {
    {"fcntl", UmCFunction_CAST(fcntl_fcntl), METH_VARARGS,
     "fcntl(fd, opt, [arg])\n"
     "\n"
     "Perform the requested operation on file descriptor fd.  The operation\n"
     "is defined by op and is operating system dependent.  These constants are\n"
     "available from the fcntl module.  The argument arg is optional, and\n"
     "defaults to 0; it may be an int or a string. If arg is given as a string,\n"
     "the return value of fcntl is a string of that length, containing the\n"
     "resulting value put in the arg buffer by the operating system.The length\n"
     "of the arg string is not allowed to exceed 1024 bytes. If the arg given\n"
     "is an integer or if none is specified, the result value is an integer\n"
     "corresponding to the return value of the fcntl call in the C code."},
    {"ioctl", UmCFunction_CAST(fcntl_ioctl), METH_VARARGS,
     "ioctl(fd, opt[, arg[, mutate_flag]])\n"
     "\n"
     "Perform the requested operation on file descriptor fd.  The operation is\n"
     "defined by op and is operating system dependent.  Typically these codes are\n"
     "retrieved from the fcntl or termios library modules.\n"
     "\n"
     "The argument arg is optional, and defaults to 0; it may be an int or a\n"
     "buffer containing character data (most likely a string or an array).\n"
     "\n"
     "If the argument is a mutable buffer (such as an array) and if the\n"
     "mutate_flag argument (which is only allowed in this case) is true then the\n"
     "buffer is (in effect) passed to the operating system and changes made by\n"
     "the OS will be reflected in the contents of the buffer after the call has\n"
     "returned.  The return value is the integer returned by the ioctl system\n"
     "call.\n"
     "\n"
     "If the argument is a mutable buffer and the mutable_flag argument is not\n"
     "passed or is false, the behavior is as if a string had been passed.  This\n"
     "behavior will change in future releases of the language.\n"
     "\n"
     "If the argument is an immutable buffer (most likely a string) then a copy\n"
     "of the buffer is passed to the operating system and the return value is a\n"
     "string of the same length containing whatever the operating system put in\n"
     "the buffer.  The length of the arg buffer in this case is not allowed to\n"
     "exceed 1024 bytes.\n"
     "\n"
     "If the arg given is an integer or if none is specified, the result value is\n"
     "an integer corresponding to the return value of the ioctl call in the C\n"
     "code."},
    {"flock", UmCFunction_CAST(fcntl_flock), METH_VARARGS,
     "flock(fd, operation)\n"
     "\n"
     "Perform the lock operation op on file descriptor fd.  See the Unix \n"
     "manual flock(3) for details.  (On some systems, this function is\n"
     "emulated using fcntl().)"},
    {"lockf", UmCFunction_CAST(fcntl_lockf), METH_VARARGS,
     "lockf (fd, operation, length=0, start=0, whence=0)\n"
     "\n"
     "This is essentially a wrapper around the fcntl() locking calls.  fd is the\n"
     "file descriptor of the file to lock or unlock, and operation is one of the\n"
     "following values:\n"
     "\n"
     "    LOCK_UN - unlock\n"
     "    LOCK_SH - acquire a shared lock\n"
     "    LOCK_EX - acquire an exclusive lock\n"
     "\n"
     "When operation is LOCK_SH or LOCK_EX, it can also be bit-wise OR'd with\n"
     "LOCK_NB to avoid blocking on lock acquisition.  If LOCK_NB is used and the\n"
     "lock cannot be acquired, an IOError will be raised and the exception will\n"
     "have an errno attribute set to EACCES or EAGAIN (depending on the operating\n"
     "system -- for portability, check for either value).\n"
     "\n"
     "length is the number of bytes to lock, with the default meaning to lock to\n"
     "EOF.  start is the byte offset, relative to whence, to that the lock\n"
     "starts.  whence is as with fileobj.seek(), specifically:\n"
     "\n"
     "    0 - relative to the start of the file (SEEK_SET)\n"
     "    1 - relative to the current buffer position (SEEK_CUR)\n"
     "    2 - relative to the end of the file (SEEK_END)"},
    {nullptr, nullptr, 0, nullptr},
};

const char fcntl_doc[] =
    "This module performs file control and I/O control on file \n"
    "descriptors.  It is an interface to the fcntl() and ioctl() Unix\n"
    "routines.  File descriptors can be obtained with the fileno() method of\n"
    "a file or socket object.";

// The UM_ values are the platform's numbers, which fcntl_fcntl translates when scripts pass them
// back as commands. The LOCK_ values are the host's and reach flock and lockf untranslated.
const UmIntConstant fcntl_constants[] = {
    {"LOCK_SH", LOCK_SH},         {"LOCK_EX", LOCK_EX},         {"LOCK_NB", LOCK_NB},
    {"LOCK_UN", LOCK_UN},         {"F_DUPFD", UM_F_DUPFD},      {"F_GETFD", UM_F_GETFD},
    {"F_SETFD", UM_F_SETFD},      {"F_GETFL", UM_F_GETFL},      {"F_SETFL", UM_F_SETFL},
    {"F_GETLK", UM_F_GETLK},      {"F_SETLK", UM_F_SETLK},      {"F_SETLKW", UM_F_SETLKW},
    {"F_GETOWN", UM_F_GETOWN},    {"F_SETOWN", UM_F_SETOWN},    {"F_RDLCK", UM_F_RDLCK},
    {"F_WRLCK", UM_F_WRLCK},      {"F_UNLCK", UM_F_UNLCK},      {"F_GETLK64", UM_F_GETLK64},
    {"F_SETLK64", UM_F_SETLK64},  {"F_SETLKW64", UM_F_SETLKW64}, {"FD_CLOEXEC", UM_FD_CLOEXEC},
};

const UmModuleSpec fcntl_module = {
    .name = "fcntl",
    .doc = fcntl_doc,
    .methods = fcntl_methods,
    .int_constants = fcntl_constants,
};

}  // namespace

// Stands outside the unnamed namespace and has C linkage, so that it can be found by its plain
// name.
extern "C" void initfcntl(void) { _UmModule_FromSpec(fcntl_module); }
