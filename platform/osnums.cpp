// The platform's numbers for access modes, waits and configuration names,
// and the host's (include/umosnums.h).
#include "umosnums.h"
#include "umsignal.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Pair {
    int platform;
    int host;
};

constexpr Pair kAccessModes[] = {
    {UM_R_OK, R_OK},
    {UM_W_OK, W_OK},
    {UM_X_OK, X_OK},
};

constexpr Pair kSysconfNames[] = {
    {1, _SC_ARG_MAX},     {2, _SC_CHILD_MAX},  {3, _SC_CLK_TCK},
    {4, _SC_JOB_CONTROL}, {5, _SC_NGROUPS_MAX}, {6, _SC_OPEN_MAX},
    {7, _SC_SAVED_IDS},   {8, _SC_STREAM_MAX}, {9, _SC_TZNAME_MAX},
    {10, _SC_VERSION},
};

constexpr Pair kPathconfNames[] = {
    {1, _PC_CHOWN_RESTRICTED}, {2, _PC_LINK_MAX}, {3, _PC_MAX_CANON},
    {4, _PC_MAX_INPUT},        {5, _PC_NAME_MAX}, {6, _PC_NO_TRUNC},
    {7, _PC_PATH_MAX},         {8, _PC_PIPE_BUF}, {9, _PC_VDISABLE},
};

constexpr Pair kConfstrNames[] = {
    {1, _CS_PATH},
};

template <size_t N>
int lookup(const Pair (&table)[N], int name) {
    for (const Pair &p : table) {
        if (p.platform == name)
            return p.host;
    }
    return -1;
}

}  // namespace

// F_OK is 1 here and 0 on the host: the existence test is what is left
// when no permission is asked for.
int UmOS_AccessModeToHost(int mode) {
    int host = F_OK;
    for (const Pair &p : kAccessModes) {
        if (mode & p.platform)
            host |= p.host;
    }
    return host;
}

int UmOS_WaitOptionsToHost(int options) { return options & UM_WNOHANG ? WNOHANG : 0; }

// A signal the platform has no number for keeps the host's, which is
// below every published one, so that the status still reads as signalled.
int UmOS_WaitStatusFromHost(int host_status) {
    int sig;
    if (WIFEXITED(host_status))
        return WEXITSTATUS(host_status);
    if (WIFSIGNALED(host_status))
        sig = WTERMSIG(host_status);
    else if (WIFSTOPPED(host_status))
        sig = WSTOPSIG(host_status);
    else
        return host_status & 0xff;
    int published = UmOS_SignalFromHost(sig);
    return ((published != 0 ? published : sig) & 0x3ff) << 8;
}

int UmOS_SysconfNameToHost(int name) { return lookup(kSysconfNames, name); }

int UmOS_PathconfNameToHost(int name) { return lookup(kPathconfNames, name); }

int UmOS_ConfstrNameToHost(int name) { return lookup(kConfstrNames, name); }
