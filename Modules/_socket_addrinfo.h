// The address-information lookups of the _socket module, carried by the
// module itself over the classic resolver calls (IPv4 only): a host and
// service to a chain of socket addresses, and a socket address back to
// host and service text. They know nothing of interpreter objects and
// return numeric codes (the module's EAI_* numbers).
//
// Not reentrant: the resolver calls return static records. The module
// serialises _UmSocket_AddrinfoLookup under its resolver lock.
#ifndef UM_SOCKET_ADDRINFO_H
#define UM_SOCKET_ADDRINFO_H

#include <stddef.h>
#include <sys/socket.h>

// Flags and result codes, as the module publishes them.
enum {
    UM_AI_PASSIVE = 1,
    UM_AI_CANONNAME = 2,
    UM_AI_NUMERICHOST = 4,
    UM_AI_MASK = 7,
};

enum {
    UM_NI_NOFQDN = 1,
    UM_NI_NUMERICHOST = 2,
    UM_NI_NAMEREQD = 4,
    UM_NI_NUMERICSERV = 8,
    UM_NI_DGRAM = 16,
};

enum {
    UM_EAI_ADDRFAMILY = 1,
    UM_EAI_AGAIN = 2,
    UM_EAI_BADFLAGS = 3,
    UM_EAI_FAIL = 4,
    UM_EAI_FAMILY = 5,
    UM_EAI_MEMORY = 6,
    UM_EAI_NODATA = 7,
    UM_EAI_NONAME = 8,
    UM_EAI_SERVICE = 9,
    UM_EAI_SOCKTYPE = 10,
    UM_EAI_SYSTEM = 11,
    UM_EAI_BADHINTS = 12,
    UM_EAI_PROTOCOL = 13,
    UM_EAI_MAX = 14,
};

constexpr int UM_NI_MAXHOST = 1025;
constexpr int UM_NI_MAXSERV = 32;

// One address record. Each record is one heap block that holds the record
// and, just behind it, the socket address that ai_addr points at.
struct UmAddrInfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    int ai_addrlen;
    char *ai_canonname;  // heap copy, or null
    struct sockaddr *ai_addr;
    UmAddrInfo *ai_next;
};

// Host and service (either may be null, not both) to address records under
// the hints (null: none). 0 with *result the first record, or a code with
// *result null.
int _UmSocket_AddrinfoLookup(const char *host, const char *service, const UmAddrInfo *hints,
                             UmAddrInfo **result);

// Frees a chain made by _UmSocket_AddrinfoLookup (null is accepted).
void _UmSocket_AddrinfoRelease(UmAddrInfo *first);

// A socket address to host text (into host[0..hostlen), skipped when host is
// null or hostlen 0) and service text (likewise). 0, or a code: 1 no service
// name, 2 no host name, 3 a text does not fit, 4 no numeric text, 5 unknown
// family, 6 wrong address length.
int _UmSocket_NameinfoLookup(const struct sockaddr *address, size_t length, char *host,
                             size_t hostlen, char *service, size_t servicelen, int flags);

#endif  // UM_SOCKET_ADDRINFO_H
