// The termios module: the terminal attributes of a descriptor as a list
// of seven items, and the calls that drain, flush and suspend a terminal.
// Scripts see the console driver's numbers (include/umtermios.h); the mode
// words are translated bit by bit, and setting attributes keeps the bits
// of the current record that have no published name.
#define UM_SOURCE_FILE "Modules/termiosmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "umtermios.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

namespace {

// This is termios.error, set up through the exceptions table below and raised with the errno of a
// failed call.
UmObject *termios_error;

// The descriptor argument: an int, a long, or an object with fileno().
int fdconv(UmObject *obj, void *p) {
    // A 0 tells the argument parser that the conversion failed, and *p is then left untouched.
    int fd = UmObject_AsFileDescriptor(obj);
    if (fd < 0)
        return 0;
    *static_cast<int *>(p) = fd;
    return 1;
}

// Reads errno, so it has to be called before anything else can change it. It gives null, which
// lets callers return its result directly.
UmObject *raise_termios_error() { return UmErr_SetFromErrno(termios_error); }

// Reads the host's record and translates it piece by piece: flag words by published bit, control
// characters by published index, and speeds unchanged.
UmObject *termios_tcgetattr(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "O&:tcgetattr", fdconv, &fd))
        return nullptr;
    struct termios mode;
    if (tcgetattr(fd, &mode) < 0)
        return raise_termios_error();
    // The local flags are translated ahead of the others because the loop below needs the
    // published ICANON bit.
    unsigned long lflag = UmOS_TermiosFlagsFromHost(UM_TERMIOS_LFLAG, mode.c_lflag);
    UmRef cc(UmList_New(UM_NCCS));
    if (!cc)
        return nullptr;
    for (int i = 0; i < UM_NCCS; i++) {
        // i is a published index and slot is the host's index for the same character. A negative
        // slot means that the host has none, and the item is then a zero character.
        int slot = UmOS_TermiosCcToHost(i);
        unsigned char c = slot < 0 ? 0 : mode.c_cc[slot];
        UmObject *item;
        // Outside canonical mode VMIN and VTIME hold a count and a time, so they are given as
        // integers. In canonical mode they come as one-character strings like the other items.
        if (!(lflag & UM_ICANON) && (i == UM_VMIN || i == UM_VTIME))
            item = UmInt_FromLong(c);
        else
            item = UmString_FromStringAndSize(reinterpret_cast<const char *>(&c), 1);
        if (item == nullptr)
            return nullptr;
        // The list is filled in place, so i must run over the whole length for it to be complete
        // when it is returned.
        UmList_SET_ITEM(cc.get(), i, item);
    }
    // The host's speeds 0 to 15 are the published B0 to B38400; faster ones
    // have no published name and are given as the host numbers, so that
    // the list can be set back as it is.
    return Um_BuildValue("[llllllO]",
                         static_cast<long>(UmOS_TermiosFlagsFromHost(UM_TERMIOS_IFLAG, mode.c_iflag)),
                         static_cast<long>(UmOS_TermiosFlagsFromHost(UM_TERMIOS_OFLAG, mode.c_oflag)),
                         static_cast<long>(UmOS_TermiosFlagsFromHost(UM_TERMIOS_CFLAG, mode.c_cflag)),
                         static_cast<long>(lflag),
                         static_cast<long>(cfgetispeed(&mode)), static_cast<long>(cfgetospeed(&mode)), cc.get());
}

// Builds the new record in a local copy and applies it with the single call at the end, so a bad
// list or value leaves the terminal as it was.
UmObject *termios_tcsetattr(UmObject *, UmObject *args) {
    int fd, when;
    UmObject *term;
    if (!UmArg_ParseTuple(args, "O&iO:tcsetattr", fdconv, &fd, &when, &term))
        return nullptr;
    if (!UmList_Check(term) || UmList_Size(term) != 7) {
        UmErr_SetString(UmExc_TypeError, "tcsetattr, arg 3: must be 7 element list");
        return nullptr;
    }
    // The current record is the starting point. Flag bits and control characters without a
    // published counterpart keep the values read here.
    struct termios mode;
    if (tcgetattr(fd, &mode) < 0)
        return raise_termios_error();
    // Items 0 to 3 are the flag words and 4 and 5 the input and output speeds, in the order that
    // tcgetattr gives.
    long values[6];
    for (int i = 0; i < 6; i++)
        values[i] = UmInt_AsLong(UmList_GET_ITEM(term, i));
    // One test after the loop covers the six conversions, since -1 may also be a valid value and
    // an error stays pending.
    if (UmErr_Occurred())
        return nullptr;
    UmObject *cc = UmList_GET_ITEM(term, 6);
    if (!UmList_Check(cc) || UmList_Size(cc) != UM_NCCS)
        return UmErr_Format(UmExc_TypeError, "tcsetattr: attributes[6] must be %d element list",
                            UM_NCCS);
    // Kept in published order and moved to the host's slots later, once the whole list has been
    // accepted.
    cc_t chars[UM_NCCS];
    for (int i = 0; i < UM_NCCS; i++) {
        UmObject *v = UmList_GET_ITEM(cc, i);
        long c;
        // Strings and integers are accepted at any index, so the list from tcgetattr can be given
        // back in either mode.
        if (UmString_Check(v) && UmString_Size(v) == 1) {
            // The character is sign-extended: '\xff' becomes -1 here, passes the range check
            // below, and is stored as 255 again by the cast to cc_t.
            c = static_cast<signed char>(UmString_AsString(v)[0]);
        } else if (UmInt_Check(v)) {
            c = UmInt_AsLong(v);
        } else {
            UmErr_SetString(UmExc_TypeError,
                            "tcsetattr: elements of attributes must be characters or integers");
            return nullptr;
        }
        // The host's slots hold one byte: a value that does not fit one
        // (taking a character's sign extension into account) is refused.
        if (c < -128 || c > 255) {
            errno = EINVAL;
            return raise_termios_error();
        }
        chars[i] = static_cast<cc_t>(c);
    }
    // Bits without a published name keep their current values.
    tcflag_t *words[] = {&mode.c_iflag, &mode.c_oflag, &mode.c_cflag, &mode.c_lflag};
    // i is at once the index into values, the index into words and the selector of the flag word,
    // so the three orders must stay the same: input, output, control, local.
    for (int i = 0; i < 4; i++) {
        unsigned long host;
        if (UmOS_TermiosFlagsToHost(i, static_cast<unsigned long>(values[i]), *words[i], &host) < 0)
            return raise_termios_error();
        *words[i] = static_cast<tcflag_t>(host);
    }
    for (int i = 0; i < UM_NCCS; i++) {
        int slot = UmOS_TermiosCcToHost(i);
        // Published characters that the host lacks are dropped without an error, just as tcgetattr
        // reports them as zero.
        if (slot >= 0)
            mode.c_cc[slot] = chars[i];
    }
    // The speeds are set after the flag words because some hosts, Linux among them, keep the speed
    // in bits of c_cflag, where a later store of that word would overwrite it.
    if (cfsetispeed(&mode, static_cast<speed_t>(values[4])) < 0 ||
        cfsetospeed(&mode, static_cast<speed_t>(values[5])) < 0)
        return raise_termios_error();
    // The published numbers for `when` are translated as well. An unknown one gives a negative
    // result and stops before the terminal is changed.
    int host_when = UmOS_TermiosWhenToHost(when);
    if (host_when < 0 || tcsetattr(fd, host_when, &mode) < 0)
        return raise_termios_error();
    Um_RETURN_NONE;
}

// The duration is passed to the host as given. The interpreter lock is released meanwhile so that
// other threads can run, and the code run without it must not touch interpreter objects.
UmObject *termios_tcsendbreak(UmObject *, UmObject *args) {
    int fd, duration;
    if (!UmArg_ParseTuple(args, "O&i:tcsendbreak", fdconv, &fd, &duration))
        return nullptr;
    // The break lasts a quarter of a second or more.
    if (um_without_lock([&] { return tcsendbreak(fd, duration); }) < 0)
        return raise_termios_error();
    Um_RETURN_NONE;
}

// Output may take arbitrarily long to drain, for example while it is suspended, so the wait is
// made without the interpreter lock.
UmObject *termios_tcdrain(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "O&:tcdrain", fdconv, &fd))
        return nullptr;
    // Waits until the output has gone out.
    if (um_without_lock([&] { return tcdrain(fd); }) < 0)
        return raise_termios_error();
    Um_RETURN_NONE;
}

UmObject *termios_tcflush(UmObject *, UmObject *args) {
    int fd, queue;
    if (!UmArg_ParseTuple(args, "O&i:tcflush", fdconv, &fd, &queue))
        return nullptr;
    // Translates the published queue number; a negative result means it is unknown, and tcflush is
    // then not called.
    int host = UmOS_TermiosQueueToHost(queue);
    if (host < 0 || tcflush(fd, host) < 0)
        return raise_termios_error();
    Um_RETURN_NONE;
}

UmObject *termios_tcflow(UmObject *, UmObject *args) {
    int fd, action;
    if (!UmArg_ParseTuple(args, "O&i:tcflow", fdconv, &fd, &action))
        return nullptr;
    // As in tcflush, an unknown action is refused before the host is asked.
    int host = UmOS_TermiosActionToHost(action);
    if (host < 0 || tcflow(fd, host) < 0)
        return raise_termios_error();
    Um_RETURN_NONE;
}

UmMethodDef termios_methods[] = {
    {"tcgetattr", UmCFunction_CAST(termios_tcgetattr), METH_VARARGS,
     "tcgetattr(fd) -> list_of_attrs\n\n"
     "Get the tty attributes for file descriptor fd, as follows:\n"
     "[iflag, oflag, cflag, lflag, ispeed, ospeed, cc] where cc is a list\n"
     "of the tty special characters (each a string of length 1, except the items with\n"
     "indices VMIN and VTIME, which are integers when these fields are\n"
     "defined).  The interpretation of the flags and the speeds as well as the\n"
     "indexing in the cc array must be done using the symbolic constants defined\n"
     "in this module."},
    {"tcsetattr", UmCFunction_CAST(termios_tcsetattr), METH_VARARGS,
     "tcsetattr(fd, when, attributes) -> None\n\n"
     "Set the tty attributes for file descriptor fd.\n"
     "The attributes to be set are taken from the attributes argument, which\n"
     "is a list like the one returned by tcgetattr(). The when argument\n"
     "determines when the attributes are changed: termios.TCSANOW to\n"
     "change immediately, termios.TCSADRAIN to change after transmitting all\n"
     "queued output, or termios.TCSAFLUSH to change after transmitting all\n"
     "queued output and discarding all queued input. "},
    {"tcsendbreak", UmCFunction_CAST(termios_tcsendbreak), METH_VARARGS,
     "tcsendbreak(fd, duration) -> None\n\n"
     "Send a break on file descriptor fd.\n"
     "A zero duration sends a break for 0.25-0.5 seconds; a nonzero duration\n"
     "has a system dependent meaning."},
    {"tcdrain", UmCFunction_CAST(termios_tcdrain), METH_VARARGS,
     "tcdrain(fd) -> None\n\nWait until all output written to file descriptor fd has been transmitted."},
    {"tcflush", UmCFunction_CAST(termios_tcflush), METH_VARARGS,
     "tcflush(fd, queue) -> None\n\n"
     "Discard queued data on file descriptor fd.\n"
     "The queue selector specifies which queue: termios.TCIFLUSH for the input\n"
     "queue, termios.TCOFLUSH for the output queue, or termios.TCIOFLUSH for\n"
     "both queues. "},
    {"tcflow", UmCFunction_CAST(termios_tcflow), METH_VARARGS,
     "tcflow(fd, action) -> None\n\n"
     "Suspend or resume input or output on file descriptor fd.\n"
     "The action argument can be termios.TCOOFF to suspend output,\n"
     "termios.TCOON to restart output, termios.TCIOFF to suspend input,\n"
     "or termios.TCION to restart input."},
    {nullptr, nullptr, 0, nullptr},
};

const char termios_doc[] =
    "This module provides an interface to the Posix calls for tty I/O control.\n"
    "For a complete description of these calls, see the Posix or Unix manual\n"
    "pages. It is only available for those Unix versions that support Posix\n"
    "termios style tty I/O control.\n"
    "\n"
    "All functions in this module take a file descriptor fd as their first\n"
    "argument. This can be an integer file descriptor, such as returned by\n"
    "sys.stdin.fileno(), or a file object, such as sys.stdin itself.";

const UmModuleException termios_exceptions[] = {
    {"error", "termios.error", &termios_error},
};

// The console driver's values, added as signed 32-bit numbers (the three
// with the top bit set are negative).
#define SIGNED32(v) static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(v)))

// These are the published numbers, not those of the host's headers, so they must agree with the
// UmOS_Termios translations used above. The CS values are settings within the mask CSIZE and not
// separate bits: CS7 is 0x800 under 0xc00. The V names are indices into the list of characters,
// whose length is NCCS. FIOASYNC shows the signed form: 0x8004667d is added as -2147195267.
const UmIntConstant termios_constants[] = {
    {"B0", 0}, {"B50", 1}, {"B75", 2}, {"B110", 3}, {"B134", 4}, {"B150", 5}, {"B200", 6},
    {"B300", 7}, {"B600", 8}, {"B1200", 9}, {"B1800", 10}, {"B2400", 11}, {"B4800", 12},
    {"B9600", 13}, {"B19200", 14}, {"B38400", 15},
    {"TCSANOW", 3}, {"TCSADRAIN", 1}, {"TCSAFLUSH", 2},
    {"TCIFLUSH", 1}, {"TCOFLUSH", 2}, {"TCIOFLUSH", 3},
    {"TCOOFF", 1}, {"TCOON", 2}, {"TCIOFF", 3}, {"TCION", 4},
    {"IGNBRK", 0x400}, {"BRKINT", 0x100}, {"IGNPAR", 0x1000}, {"PARMRK", 0x40000},
    {"INPCK", 0x4000}, {"ISTRIP", 0x8000}, {"INLCR", 0x2000}, {"IGNCR", 0x800},
    {"ICRNL", 0x200}, {"IXON", 0x20000}, {"IXOFF", 0x10000}, {"IMAXBEL", 0x1000000},
    {"OPOST", 0x100}, {"ONLCR", 0x200}, {"OCRNL", 0x400},
    {"CSIZE", 0xc00}, {"CSTOPB", 0x1000}, {"CREAD", 0x200}, {"PARENB", 0x4000},
    {"PARODD", 0x8000}, {"HUPCL", 0x2000}, {"CLOCAL", 0x100},
    {"CS5", 0}, {"CS6", 0x400}, {"CS7", 0x800}, {"CS8", 0xc00},
    {"ISIG", 0x4000}, {"ICANON", 0x1000}, {"ECHO", 0x100}, {"ECHOE", 0x200},
    {"ECHOK", 0x400}, {"ECHONL", 0x800}, {"ECHOCTL", 0x2000000}, {"ECHOKE", 0x1000000},
    {"NOFLSH", 0x8000}, {"TOSTOP", 0x10000}, {"IEXTEN", 0x2000},
    {"VINTR", 4}, {"VQUIT", 7}, {"VERASE", 3}, {"VKILL", 5}, {"VEOF", 1}, {"VTIME", 11},
    {"VMIN", 6}, {"VSTART", 8}, {"VSTOP", 9}, {"VSUSP", 10}, {"VEOL", 2},
    {"FIOASYNC", SIGNED32(0x8004667d)}, {"FIONBIO", SIGNED32(0x8004667e)},
    {"FIONREAD", 0x4004667f}, {"NCCS", UM_NCCS}, {"TIOCGWINSZ", 0x40087468},
    {"TIOCSWINSZ", SIGNED32(0x80087467)},
};

const UmModuleSpec termios_module = {
    .name = "termios",
    .doc = termios_doc,
    .methods = termios_methods,
    .exceptions = termios_exceptions,
    .int_constants = termios_constants,
    .constants_rule = UmInitRule::carry_on,
};

}  // namespace

// Has C linkage and lies outside the unnamed namespace, so it is visible to the code that loads
// the module by name.
extern "C" void inittermios(void) { _UmModule_FromSpec(termios_module); }
