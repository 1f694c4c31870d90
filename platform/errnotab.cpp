// The platform's error numbers: one table from the host errno to the DOS
// numbering scripts see, its inverse, and the names the errno module
// publishes.
#include "umerrno.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// Translates error numbers between the host's errno values and the platform's own numbering. One
// list of pairs is expanded at compile time into two arrays, one indexed by host number and one by
// platform number, so each translation is a bounds check and a lookup. Message text takes the
// reverse route: platform number to host number, then the host's strerror. The published name list
// at the end is written out separately, so a new error usually has to be added both there and to
// the pairs.
struct ErrnoPair {
    int host;
    int platform;
};

// Every name of the platform with its host counterpart. Names that share a
// host value (EAGAIN/EWOULDBLOCK, EOPNOTSUPP/ENOTSUP) appear once.
constexpr ErrnoPair kPairs[] = {
    {EDOM, UM_EDOM},
    {ERANGE, UM_ERANGE},
    {E2BIG, UM_E2BIG},
    {EACCES, UM_EACCES},
    {EAGAIN, UM_EAGAIN},
    {EBADF, UM_EBADF},
    {EBUSY, UM_EBUSY},
    {ECHILD, UM_ECHILD},
    {EDEADLK, UM_EDEADLK},
    {EEXIST, UM_EEXIST},
    {EFAULT, UM_EFAULT},
    {EFBIG, UM_EFBIG},
    {EINTR, UM_EINTR},
    {EINVAL, UM_EINVAL},
    {EIO, UM_EIO},
    {EISDIR, UM_EISDIR},
    {EMFILE, UM_EMFILE},
    {EMLINK, UM_EMLINK},
    {ENAMETOOLONG, UM_ENAMETOOLONG},
    {ENFILE, UM_ENFILE},
    {ENODEV, UM_ENODEV},
    {ENOENT, UM_ENOENT},
    {ENOEXEC, UM_ENOEXEC},
    {ENOLCK, UM_ENOLCK},
    {ENOMEM, UM_ENOMEM},
    {ENOSPC, UM_ENOSPC},
    {ENOSYS, UM_ENOSYS},
    {ENOTDIR, UM_ENOTDIR},
    {ENOTEMPTY, UM_ENOTEMPTY},
    {ENOTTY, UM_ENOTTY},
    {ENXIO, UM_ENXIO},
    {EPERM, UM_EPERM},
    {EPIPE, UM_EPIPE},
    {EROFS, UM_EROFS},
    {ESPIPE, UM_ESPIPE},
    {ESRCH, UM_ESRCH},
    {EXDEV, UM_EXDEV},
    {ELOOP, UM_ELOOP},
    {EOVERFLOW, UM_EOVERFLOW},
    {EILSEQ, UM_EILSEQ},
    {EREMOTE, UM_EREMOTE},
    {EPROTOTYPE, UM_EPROTOTYPE},
    {EUSERS, UM_EUSERS},
    {ENOTSOCK, UM_ENOTSOCK},
    {EDESTADDRREQ, UM_EDESTADDRREQ},
    {EMSGSIZE, UM_EMSGSIZE},
    {ENOPROTOOPT, UM_ENOPROTOOPT},
    {EPROTONOSUPPORT, UM_EPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, UM_ESOCKTNOSUPPORT},
    {EOPNOTSUPP, UM_EOPNOTSUPP},
    {EPFNOSUPPORT, UM_EPFNOSUPPORT},
    {EAFNOSUPPORT, UM_EAFNOSUPPORT},
    {EADDRINUSE, UM_EADDRINUSE},
    {EADDRNOTAVAIL, UM_EADDRNOTAVAIL},
    {ENETDOWN, UM_ENETDOWN},
    {ENETUNREACH, UM_ENETUNREACH},
    {ENETRESET, UM_ENETRESET},
    {ECONNABORTED, UM_ECONNABORTED},
    {ECONNRESET, UM_ECONNRESET},
    {ENOBUFS, UM_ENOBUFS},
    {EISCONN, UM_EISCONN},
    {ENOTCONN, UM_ENOTCONN},
    {ESHUTDOWN, UM_ESHUTDOWN},
    {ETOOMANYREFS, UM_ETOOMANYREFS},
    {ETIMEDOUT, UM_ETIMEDOUT},
    {ECONNREFUSED, UM_ECONNREFUSED},
    {EHOSTDOWN, UM_EHOSTDOWN},
    {EHOSTUNREACH, UM_EHOSTUNREACH},
    {EALREADY, UM_EALREADY},
    {EINPROGRESS, UM_EINPROGRESS},
    {ESTALE, UM_ESTALE},
    {EDQUOT, UM_EDQUOT},
};

// Both limits are exclusive array sizes. A pair whose number falls outside them stops the build,
// since the tables are filled during constant evaluation, where an out-of-range index is an error.
constexpr int kHostMax = 256;
constexpr int kPlatformMax = 128;

// The arrays mark a gap differently: 0 in to_platform, -1 in to_host. That is why to_host needs a
// signed type, while to_platform can be unsigned char, its values all being below 128.
struct Tables {
    unsigned char to_platform[kHostMax];
    short to_host[kPlatformMax];
};

// Fills both arrays with their gap markers before any pair is entered, so numbers that no pair
// mentions stay recognisable as unmapped.
constexpr Tables make_tables() {
    Tables t{};
    for (int i = 0; i < kHostMax; i++)
        t.to_platform[i] = 0;
    for (int i = 0; i < kPlatformMax; i++)
        t.to_host[i] = -1;
    // Each pair is written in both directions. If two pairs shared a number, the later one would
    // win in the array indexed by it, which is why aliases are listed once.
    for (const ErrnoPair &p : kPairs) {
        t.to_platform[p.host] = (unsigned char)p.platform;
        t.to_host[p.platform] = (short)p.host;
    }
    return t;
}

// Being constexpr, the tables exist before any run-time initialisation, so the lookups also work
// from static constructors.
constexpr Tables kTables = make_tables();

// A spot check of two entries: host ENOENT has to give 22 and host EINTR 13, whatever values the
// host uses for them.
static_assert(kTables.to_platform[ENOENT] == 22 && kTables.to_platform[EINTR] == 13,
              "host errno values must map to the platform's numbers");

}  // namespace

// Zero, meaning no error, stays zero. A negative, too large or unmapped host number becomes
// UM_EIO, so the translation can lose detail: turning that result back gives the host's EIO, not
// the original number.
int UmOS_ErrnoToPlatform(int host_errno) {
    if (host_errno == 0)
        return 0;
    // The range tests must come before the array access, which they guard.
    if (host_errno > 0 && host_errno < kHostMax && kTables.to_platform[host_errno] != 0)
        return kTables.to_platform[host_errno];
    return UM_EIO;
}

// Returns -1 for anything without a host counterpart, including 0, so unlike the forward direction
// it doesn't pass "no error" through.
int UmOS_ErrnoFromPlatform(int platform_errno) {
    if (platform_errno > 0 && platform_errno < kPlatformMax)
        return kTables.to_host[platform_errno];
    return -1;
}

// The caller must not free or keep the result: an unknown number is formatted into one static
// buffer that the next unknown number overwrites, and strerror may reuse its storage too.
const char *UmOS_StrError(int platform_errno) {
    static char unknown[40];
    if (platform_errno == 0)
        return "Error";
    int host = UmOS_ErrnoFromPlatform(platform_errno);
    // Negative numbers and gaps both arrive here as -1, so -5 yields "Unknown error -5". The
    // longest int still fits the 40 bytes.
    if (host < 0) {
        snprintf(unknown, sizeof unknown, "Unknown error %d", platform_errno);
        return unknown;
    }
    return strerror(host);
}

// The array has no end marker, so readers need the count below. EWOULDBLOCK and EAGAIN both
// appear, although the pair table holds only EAGAIN, because a name needs publishing even when it
// shares a host value.
extern "C" const UmErrnoSymbol _UmErrno_Symbols[] = {
    {"ENODEV", UM_ENODEV},
    {"EHOSTUNREACH", UM_EHOSTUNREACH},
    {"ENOSYS", UM_ENOSYS},
    {"EPIPE", UM_EPIPE},
    {"EINVAL", UM_EINVAL},
    {"EOVERFLOW", UM_EOVERFLOW},
    {"EINTR", UM_EINTR},
    {"EUSERS", UM_EUSERS},
    {"ENOTEMPTY", UM_ENOTEMPTY},
    {"ENOBUFS", UM_ENOBUFS},
    {"EREMOTE", UM_EREMOTE},
    {"ECHILD", UM_ECHILD},
    {"ELOOP", UM_ELOOP},
    {"EXDEV", UM_EXDEV},
    {"E2BIG", UM_E2BIG},
    {"ESRCH", UM_ESRCH},
    {"EMSGSIZE", UM_EMSGSIZE},
    {"EAFNOSUPPORT", UM_EAFNOSUPPORT},
    {"EHOSTDOWN", UM_EHOSTDOWN},
    {"EPFNOSUPPORT", UM_EPFNOSUPPORT},
    {"ENOPROTOOPT", UM_ENOPROTOOPT},
    {"EBUSY", UM_EBUSY},
    {"EWOULDBLOCK", UM_EWOULDBLOCK},
    {"EISCONN", UM_EISCONN},
    {"ESHUTDOWN", UM_ESHUTDOWN},
    {"EBADF", UM_EBADF},
    {"EIO", UM_EIO},
    {"EPROTOTYPE", UM_EPROTOTYPE},
    {"ENOSPC", UM_ENOSPC},
    {"ENOEXEC", UM_ENOEXEC},
    {"EALREADY", UM_EALREADY},
    {"ENETDOWN", UM_ENETDOWN},
    {"EACCES", UM_EACCES},
    {"EILSEQ", UM_EILSEQ},
    {"ENOTDIR", UM_ENOTDIR},
    {"EPERM", UM_EPERM},
    {"EDOM", UM_EDOM},
    {"ECONNREFUSED", UM_ECONNREFUSED},
    {"EISDIR", UM_EISDIR},
    {"EPROTONOSUPPORT", UM_EPROTONOSUPPORT},
    {"EROFS", UM_EROFS},
    {"EADDRNOTAVAIL", UM_EADDRNOTAVAIL},
    {"ENFILE", UM_ENFILE},
    {"ESPIPE", UM_ESPIPE},
    {"ENETRESET", UM_ENETRESET},
    {"ETIMEDOUT", UM_ETIMEDOUT},
    {"ENOENT", UM_ENOENT},
    {"EEXIST", UM_EEXIST},
    {"EDQUOT", UM_EDQUOT},
    {"EFAULT", UM_EFAULT},
    {"EFBIG", UM_EFBIG},
    {"EDEADLK", UM_EDEADLK},
    {"ENOTCONN", UM_ENOTCONN},
    {"EDESTADDRREQ", UM_EDESTADDRREQ},
    {"ENOLCK", UM_ENOLCK},
    {"ECONNABORTED", UM_ECONNABORTED},
    {"ENETUNREACH", UM_ENETUNREACH},
    {"ESTALE", UM_ESTALE},
    {"ENOMEM", UM_ENOMEM},
    {"ENOTSOCK", UM_ENOTSOCK},
    {"EMLINK", UM_EMLINK},
    {"ERANGE", UM_ERANGE},
    {"ECONNRESET", UM_ECONNRESET},
    {"EADDRINUSE", UM_EADDRINUSE},
    {"EOPNOTSUPP", UM_EOPNOTSUPP},
    {"EAGAIN", UM_EAGAIN},
    {"ENAMETOOLONG", UM_ENAMETOOLONG},
    {"ENOTTY", UM_ENOTTY},
    {"ESOCKTNOSUPPORT", UM_ESOCKTNOSUPPORT},
    {"ETOOMANYREFS", UM_ETOOMANYREFS},
    {"EMFILE", UM_EMFILE},
    {"EINPROGRESS", UM_EINPROGRESS},
    {"ENXIO", UM_ENXIO},
};

// Computed from the array, so it follows any added or removed entry.
extern "C" const int _UmErrno_SymbolCount = sizeof(_UmErrno_Symbols) / sizeof(_UmErrno_Symbols[0]);

// Adding or removing a name stops the build until this number is changed to match, which catches
// an accidental loss.
static_assert(sizeof(_UmErrno_Symbols) / sizeof(_UmErrno_Symbols[0]) == 73,
              "the errno module publishes 73 names");
