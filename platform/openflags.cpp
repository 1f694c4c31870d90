// The platform library's open flags and fcntl commands, and the host's.
#include "umfcntl.h"

#include <errno.h>
#include <fcntl.h>

namespace {

// One platform flag and the host bits it stands for. A host value of 0 marks a flag that is
// accepted and then has no effect, such as UM_O_TEXT.
struct Bit {
    long platform;
    int host;
};

// The access mode (two bits, numbered alike) is copied as it is.
constexpr Bit kFlags[] = {
    {UM_O_CREAT, O_CREAT},       {UM_O_EXCL, O_EXCL},         {UM_O_NOCTTY, O_NOCTTY},
    {UM_O_TRUNC, O_TRUNC},       {UM_O_APPEND, O_APPEND},     {UM_O_NONBLOCK, O_NONBLOCK},
    {UM_O_NOFOLLOW, O_NOFOLLOW}, {UM_O_NOINHERIT, O_CLOEXEC}, {UM_O_BINARY, 0},
    {UM_O_TEXT, 0},              {UM_O_TEMPORARY, 0},
};

// Matched by equality, since a command is a plain number and not a set of bits.
struct Pair {
    int platform;
    int host;
};

// Large-file builds make the plain lock commands the 64-bit ones.
constexpr Pair kCommands[] = {
    {UM_F_DUPFD, F_DUPFD},     {UM_F_GETFD, F_GETFD},     {UM_F_GETFL, F_GETFL},
    {UM_F_GETLK, F_GETLK},     {UM_F_SETFD, F_SETFD},     {UM_F_SETFL, F_SETFL},
    {UM_F_SETLK, F_SETLK},     {UM_F_SETLKW, F_SETLKW},   {UM_F_GETLK64, F_GETLK64},
    {UM_F_SETLK64, F_SETLK64}, {UM_F_SETLKW64, F_SETLKW64}, {UM_F_GETOWN, F_GETOWN},
    {UM_F_SETOWN, F_SETOWN},
};

}  // namespace

// Each known bit is cleared from flags once it is mapped, so whatever remains after the loop is
// unknown and the call fails with EINVAL. *host_flags is written only on success.
int UmOS_OpenFlagsToHost(long flags, int *host_flags) {
    int host = static_cast<int>(flags & UM_O_ACCMODE);
    flags &= ~static_cast<long>(UM_O_ACCMODE);
    for (const Bit &b : kFlags) {
        if (flags & b.platform) {
            host |= b.host;
            flags &= ~b.platform;
        }
    }
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    *host_flags = host;
    return 0;
}

// Entries with host value 0 are skipped, because (x & 0) == 0 holds for any x and would report
// UM_O_BINARY every time. Host bits outside the table are dropped without an error.
long UmOS_OpenFlagsFromHost(int host_flags) {
    long flags = host_flags & O_ACCMODE;
    for (const Bit &b : kFlags)
        if (b.host != 0 && (host_flags & b.host) == b.host)
            flags |= b.platform;
    return flags;
}

int UmOS_FcntlCommandToHost(int command) {
    for (const Pair &p : kCommands)
        if (p.platform == command)
            return p.host;
    errno = EINVAL;
    return -1;
}
