// The socket kit's numbers (families, types, option levels and names,
// message flags) and the host's.
#include "umsocket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// One number on each side. The option and type tables are searched by equality, while
// kMessageFlags uses the same type for single bits.
struct Pair {
    int platform;
    int host;
};

// AF_UNSPEC is 0 on the host, so 0 is a valid result here and a failed search has to be a negative
// number.
constexpr Pair kFamilies[] = {
    {UM_AF_UNSPEC, AF_UNSPEC}, {UM_AF_UNIX, AF_UNIX},         {UM_AF_INET, AF_INET},
    {UM_AF_IPX, AF_IPX},       {UM_AF_SNA, AF_SNA},           {UM_AF_DECnet, AF_DECnet},
    {UM_AF_APPLETALK, AF_APPLETALK}, {UM_AF_INET6, AF_INET6},
};

constexpr Pair kTypes[] = {
    {UM_SOCK_STREAM, SOCK_STREAM}, {UM_SOCK_DGRAM, SOCK_DGRAM}, {UM_SOCK_RAW, SOCK_RAW},
    {UM_SOCK_RDM, SOCK_RDM},       {UM_SOCK_SEQPACKET, SOCK_SEQPACKET},
};

constexpr Pair kSocketOptions[] = {
    {UM_SO_DEBUG, SO_DEBUG},         {UM_SO_ACCEPTCONN, SO_ACCEPTCONN},
    {UM_SO_REUSEADDR, SO_REUSEADDR}, {UM_SO_KEEPALIVE, SO_KEEPALIVE},
    {UM_SO_DONTROUTE, SO_DONTROUTE}, {UM_SO_BROADCAST, SO_BROADCAST},
    {UM_SO_LINGER, SO_LINGER},       {UM_SO_OOBINLINE, SO_OOBINLINE},
    {UM_SO_SNDBUF, SO_SNDBUF},       {UM_SO_RCVBUF, SO_RCVBUF},
    {UM_SO_SNDLOWAT, SO_SNDLOWAT},   {UM_SO_RCVLOWAT, SO_RCVLOWAT},
    {UM_SO_SNDTIMEO, SO_SNDTIMEO},   {UM_SO_RCVTIMEO, SO_RCVTIMEO},
    {UM_SO_ERROR, SO_ERROR},         {UM_SO_TYPE, SO_TYPE},
};

// IP_RECVRETOPTS is the host's IP_RETOPTS; IP_RECVDSTADDR has no host
// counterpart.
constexpr Pair kIpOptions[] = {
    {UM_IP_OPTIONS, IP_OPTIONS},
    {UM_IP_HDRINCL, IP_HDRINCL},
    {UM_IP_TOS, IP_TOS},
    {UM_IP_TTL, IP_TTL},
    {UM_IP_RECVOPTS, IP_RECVOPTS},
    {UM_IP_RECVRETOPTS, IP_RETOPTS},
    {UM_IP_RETOPTS, IP_RETOPTS},
    {UM_IP_MULTICAST_IF, IP_MULTICAST_IF},
    {UM_IP_MULTICAST_TTL, IP_MULTICAST_TTL},
    {UM_IP_MULTICAST_LOOP, IP_MULTICAST_LOOP},
    {UM_IP_ADD_MEMBERSHIP, IP_ADD_MEMBERSHIP},
    {UM_IP_DROP_MEMBERSHIP, IP_DROP_MEMBERSHIP},
};

constexpr Pair kTcpOptions[] = {
    {UM_TCP_NODELAY, TCP_NODELAY},
    {UM_TCP_MAXSEG, TCP_MAXSEG},
};

constexpr Pair kMessageFlags[] = {
    {UM_MSG_OOB, MSG_OOB},         {UM_MSG_PEEK, MSG_PEEK},     {UM_MSG_DONTROUTE, MSG_DONTROUTE},
    {UM_MSG_CTRUNC, MSG_CTRUNC},   {UM_MSG_EOR, MSG_EOR},       {UM_MSG_TRUNC, MSG_TRUNC},
    {UM_MSG_WAITALL, MSG_WAITALL}, {UM_MSG_DONTWAIT, MSG_DONTWAIT},
};

// The table comes by reference, so its length N is deduced and the loop covers exactly its
// entries. The function leaves errno alone: the callers report a missing family, type and option
// with different codes.
template <size_t N>
int to_host(const Pair (&table)[N], int platform) {
    for (const Pair &p : table)
        if (p.platform == platform)
            return p.host;
    return -1;
}

// Searches the host column and gives -1 when nothing matches. The first match wins, so a host
// number listed twice would come back as the earlier platform number.
template <size_t N>
int from_host(const Pair (&table)[N], int host) {
    for (const Pair &p : table)
        if (p.host == host)
            return p.platform;
    return -1;
}

}  // namespace

// Callers can pass the result on to the host when it is not negative; -1 comes with EAFNOSUPPORT.
int UmOS_SocketFamilyToHost(int family) {
    int host = to_host(kFamilies, family);
    if (host < 0)
        errno = EAFNOSUPPORT;
    return host;
}

int UmOS_SocketFamilyFromHost(int host_family) { return from_host(kFamilies, host_family); }

int UmOS_SocketTypeToHost(int type) {
    int host = to_host(kTypes, type);
    if (host < 0)
        errno = EINVAL;
    return host;
}

// Level and option are translated together, because the level decides which table gives the option
// its meaning. *host_level is set before the option is looked up and may have changed on failure;
// *host_option is written only on success.
int UmOS_SocketOptionToHost(int level, int option, int *host_level, int *host_option) {
    // Stays -1 when the level is unknown, so that case fails in the same test below as an unknown
    // option.
    int name = -1;
    switch (level) {
    case UM_SOL_SOCKET:
        *host_level = SOL_SOCKET;
        name = to_host(kSocketOptions, option);
        break;
    case UM_SOL_IP:
        *host_level = IPPROTO_IP;
        name = to_host(kIpOptions, option);
        break;
    case UM_SOL_TCP:
        *host_level = IPPROTO_TCP;
        name = to_host(kTcpOptions, option);
        break;
    default:
        // UDP, IPX, AX.25, AppleTalk and NET/ROM have no options the kit
        // names, and other levels are unknown to it.
        break;
    }
    if (name < 0) {
        errno = ENOPROTOOPT;
        return -1;
    }
    *host_option = name;
    return 0;
}

// Works by elimination: a mapped bit is removed from flags, and any bit left over makes the call
// fail instead of being lost. A flags value of 0 succeeds and stores 0.
int UmOS_MessageFlagsToHost(int flags, int *host_flags) {
    int host = 0;
    for (const Pair &p : kMessageFlags) {
        if (flags & p.platform) {
            host |= p.host;
            flags &= ~p.platform;
        }
    }
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    *host_flags = host;
    return 0;
}
