/* Socket numbers as scripts see them (the DOS socket kit's numbering), and
   their translation to the host's. Scripts pass and receive only these
   numbers; each socket call translates them, and a number that has no host
   counterpart is refused rather than handed to the host as it is. */
#ifndef UM_UMSOCKET_H
#define UM_UMSOCKET_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* Address families. */
#define UM_AF_UNSPEC 0
#define UM_AF_UNIX 1
#define UM_AF_INET 2
#define UM_AF_IPX 6
#define UM_AF_SNA 11
#define UM_AF_DECnet 12
#define UM_AF_APPLETALK 16
#define UM_AF_INET6 23

/* Socket types. */
#define UM_SOCK_STREAM 1
#define UM_SOCK_DGRAM 2
#define UM_SOCK_RAW 3
#define UM_SOCK_RDM 4
#define UM_SOCK_SEQPACKET 5

/* Option levels. */
#define UM_SOL_SOCKET 0xffff
#define UM_SOL_IP 0
#define UM_SOL_TCP 6
#define UM_SOL_UDP 17
#define UM_SOL_IPX 256
#define UM_SOL_AX25 257
#define UM_SOL_ATALK 258
#define UM_SOL_NETROM 259

/* Options of SOL_SOCKET. */
#define UM_SO_DEBUG 1
#define UM_SO_ACCEPTCONN 2
#define UM_SO_REUSEADDR 4
#define UM_SO_KEEPALIVE 8
#define UM_SO_DONTROUTE 16
#define UM_SO_BROADCAST 32
#define UM_SO_USELOOPBACK 64
#define UM_SO_LINGER 128
#define UM_SO_OOBINLINE 256
#define UM_SO_SNDBUF 0x1001
#define UM_SO_RCVBUF 0x1002
#define UM_SO_SNDLOWAT 0x1003
#define UM_SO_RCVLOWAT 0x1004
#define UM_SO_SNDTIMEO 0x1005
#define UM_SO_RCVTIMEO 0x1006
#define UM_SO_ERROR 0x1007
#define UM_SO_TYPE 0x1008

/* Options of SOL_IP. */
#define UM_IP_OPTIONS 1
#define UM_IP_HDRINCL 2
#define UM_IP_TOS 3
#define UM_IP_TTL 4
#define UM_IP_RECVOPTS 5
#define UM_IP_RECVRETOPTS 6
#define UM_IP_RECVDSTADDR 7
#define UM_IP_RETOPTS 8
#define UM_IP_MULTICAST_IF 9
#define UM_IP_MULTICAST_TTL 10
#define UM_IP_MULTICAST_LOOP 11
#define UM_IP_ADD_MEMBERSHIP 12
#define UM_IP_DROP_MEMBERSHIP 13

/* Options of SOL_TCP (the kit's two, numbered as everywhere). */
#define UM_TCP_NODELAY 1
#define UM_TCP_MAXSEG 2

/* Message flags. */
#define UM_MSG_OOB 1
#define UM_MSG_PEEK 2
#define UM_MSG_DONTROUTE 4
#define UM_MSG_CTRUNC 8
#define UM_MSG_EOR 32
#define UM_MSG_TRUNC 64
#define UM_MSG_WAITALL 128
#define UM_MSG_DONTWAIT 256

/* The host's address family for a published one, or -1 (errno set to
   EAFNOSUPPORT) when the host has none. */
UmAPI_FUNC(int) UmOS_SocketFamilyToHost(int family);
/* The published address family of a host one, or -1 when there is none. */
UmAPI_FUNC(int) UmOS_SocketFamilyFromHost(int host_family);
/* The host's socket type for a published one, or -1 (errno EINVAL). */
UmAPI_FUNC(int) UmOS_SocketTypeToHost(int type);
/* The host's level and option for a published pair: 0, or -1 (errno
   ENOPROTOOPT) when the host has no such option. */
UmAPI_FUNC(int) UmOS_SocketOptionToHost(int level, int option, int *host_level,
                                        int *host_option);
/* The host's message flags for published ones: 0, or -1 (errno EINVAL)
   when a bit has no host meaning. */
UmAPI_FUNC(int) UmOS_MessageFlagsToHost(int flags, int *host_flags);

UM_END_DECLS

#endif /* UM_UMSOCKET_H */
