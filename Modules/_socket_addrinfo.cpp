// Host and service to socket addresses and back, for IPv4, built on the
// classic resolver calls (gethostbyname, gethostbyaddr, getservbyname,
// getservbyport, inet_pton, inet_ntop). The order of the checks decides
// which code a request with several faults gets; scripts see these codes.
#include "_socket_addrinfo.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// One address family the lookups know: its address length, socket-address
// length and the offset of the address inside the socket address.
struct Family {
    int family;
    int address_length;
    int socket_address_length;
    int address_offset;
    unsigned char wildcard[4];
    unsigned char loopback[4];
};

constexpr Family kFamilies[] = {
    {AF_INET, 4, 16, 4, {0, 0, 0, 0}, {127, 0, 0, 1}},
};

// Addresses that are never looked up by address: multicast and the top
// range (224.0.0.0 and up), "this network" (0/8) and loopback (127/8).
bool numeric_only_address(uint32_t host_order) {
    unsigned first = host_order >> 24;
    return (host_order & 0xe0000000u) == 0xe0000000u || first == 0 || first == 127;
}

uint32_t ipv4_host_order(const unsigned char *bytes) {
    uint32_t network;
    memcpy(&network, bytes, 4);
    return ntohl(network);
}

// The fields a lookup copies into every record it makes.
struct Working {
    int flags;
    int family;
    int socktype;
    int protocol;
};

// A new record for one address (`address` holds the family's address
// bytes, in network order), or null when memory ran out.
UmAddrInfo *make_record(const Working &w, const Family &f, uint16_t network_port,
                        const void *address) {
    void *block = calloc(1, sizeof(UmAddrInfo) + f.socket_address_length);
    if (block == nullptr)
        return nullptr;
    UmAddrInfo *rec = static_cast<UmAddrInfo *>(block);
    unsigned char *sa = reinterpret_cast<unsigned char *>(rec + 1);
    rec->ai_flags = w.flags;
    rec->ai_family = f.family;
    rec->ai_socktype = w.socktype;
    rec->ai_protocol = w.protocol;
    rec->ai_addrlen = f.socket_address_length;
    rec->ai_canonname = nullptr;
    rec->ai_addr = reinterpret_cast<struct sockaddr *>(sa);
    rec->ai_next = nullptr;
    uint16_t family16 = static_cast<uint16_t>(f.family);
    memcpy(sa, &family16, 2);
    memcpy(sa + 2, &network_port, 2);
    memcpy(sa + f.address_offset, address, f.address_length);
    return rec;
}

// Appends records at the end of a chain.
struct Chain {
    UmAddrInfo *first = nullptr;
    UmAddrInfo *last = nullptr;

    void append(UmAddrInfo *rec) {
        if (last == nullptr)
            first = rec;
        else
            last->ai_next = rec;
        last = rec;
    }
    // Gives up the chain after a failure; `code` is returned for it.
    int fail(int code) {
        _UmSocket_AddrinfoRelease(first);
        first = last = nullptr;
        return code;
    }
};

bool all_digits(const char *text) {
    for (const char *p = text; *p != '\0'; p++)
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Fills the request's type, protocol and flags from the hints: 0 or a code.
int apply_hints(const UmAddrInfo *hints, Working *w) {
    if (hints->ai_addrlen != 0 || hints->ai_canonname != nullptr || hints->ai_addr != nullptr ||
        hints->ai_next != nullptr)
        return UM_EAI_BADHINTS;
    if (hints->ai_flags & ~UM_AI_MASK)
        return UM_EAI_BADFLAGS;
    if (hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET)
        return UM_EAI_FAMILY;
    w->flags = hints->ai_flags;
    w->family = hints->ai_family;
    w->protocol = hints->ai_protocol;
    switch (hints->ai_socktype) {
    case SOCK_STREAM:
        if (w->protocol != 0 && w->protocol != IPPROTO_TCP)
            return UM_EAI_BADHINTS;
        w->socktype = SOCK_STREAM;
        w->protocol = IPPROTO_TCP;
        break;
    case 0:
        // The protocol picks the type.
        if (w->protocol == IPPROTO_TCP)
            w->socktype = SOCK_STREAM;
        else if (w->protocol == IPPROTO_UDP)
            w->socktype = SOCK_DGRAM;
        else if (w->protocol != 0)
            w->socktype = SOCK_RAW;
        break;
    case SOCK_DGRAM:
        if (w->protocol != 0 && w->protocol != IPPROTO_UDP)
            return UM_EAI_BADHINTS;
        w->socktype = SOCK_DGRAM;
        w->protocol = IPPROTO_UDP;
        break;
    case SOCK_RAW:
        w->socktype = SOCK_RAW;
        break;
    default:
        return UM_EAI_SOCKTYPE;
    }
    return 0;
}

// The port of the service (network order) in *port: 0 or a code. A service
// given by number, or found in the services database, also picks the
// socket type when none was asked for.
int resolve_service(const char *service, Working *w, uint16_t *port) {
    if (all_digits(service)) {
        if (w->socktype == 0) {
            w->socktype = SOCK_DGRAM;
            w->protocol = IPPROTO_UDP;
        }
        // The number saturates as atoi's does before it is taken modulo
        // 65536 (a long digit string is not undefined behaviour here).
        long number = strtol(service, nullptr, 10);
        *port = htons(static_cast<uint16_t>(number % 65536));
        return 0;
    }
    const char *protocol_name = nullptr;
    if (w->socktype == SOCK_STREAM)
        protocol_name = "tcp";
    else if (w->socktype == SOCK_DGRAM)
        protocol_name = "udp";
    else if (w->socktype == SOCK_RAW)
        fputs("panic!\n", stderr);
    struct servent *entry = getservbyname(service, protocol_name);
    if (entry == nullptr)
        return UM_EAI_SERVICE;
    *port = static_cast<uint16_t>(entry->s_port);
    if (w->socktype == 0) {
        if (entry->s_proto != nullptr && strcmp(entry->s_proto, "udp") == 0) {
            w->socktype = SOCK_DGRAM;
            w->protocol = IPPROTO_UDP;
        } else if (entry->s_proto != nullptr && strcmp(entry->s_proto, "tcp") == 0) {
            w->socktype = SOCK_STREAM;
            w->protocol = IPPROTO_TCP;
        } else {
            return UM_EAI_PROTOCOL;
        }
    }
    return 0;
}

// No host: the wildcard (AI_PASSIVE) or the loopback address of each
// family that matches.
int lookup_no_host(const Working &w, uint16_t port, Chain *chain) {
    for (const Family &f : kFamilies) {
        if (w.family != AF_UNSPEC && w.family != f.family)
            continue;
        UmAddrInfo *rec =
            make_record(w, f, port, (w.flags & UM_AI_PASSIVE) ? f.wildcard : f.loopback);
        if (rec == nullptr)
            return chain->fail(UM_EAI_MEMORY);
        chain->append(rec);
    }
    return chain->first != nullptr ? 0 : UM_EAI_FAMILY;
}

// A host given as a numeric address: 0 or a code when the text is the
// address of a family the lookups know, -1 when it is none.
int lookup_numeric_host(const char *host, Working w, uint16_t port, Chain *chain) {
    for (const Family &f : kFamilies) {
        unsigned char address[16];
        if (inet_pton(f.family, host, address) <= 0)
            continue;
        if (f.family == AF_INET && numeric_only_address(ipv4_host_order(address)))
            w.flags &= ~UM_AI_CANONNAME;
        if (w.family != AF_UNSPEC && w.family != f.family)
            return UM_EAI_FAMILY;
        if (w.flags & UM_AI_CANONNAME) {
            struct hostent *hp = gethostbyaddr(address, f.address_length, f.family);
            if (hp != nullptr && hp->h_name != nullptr && hp->h_name[0] != '\0' &&
                hp->h_addrtype == f.family && hp->h_length == f.address_length &&
                hp->h_addr_list[0] != nullptr) {
                UmAddrInfo *rec = make_record(w, f, port, hp->h_addr_list[0]);
                if (rec == nullptr)
                    return chain->fail(UM_EAI_MEMORY);
                chain->append(rec);
                rec->ai_canonname = strdup(hp->h_name);
                if (rec->ai_canonname == nullptr)
                    return chain->fail(UM_EAI_MEMORY);
                return 0;
            }
        }
        UmAddrInfo *rec = make_record(w, f, port, address);
        if (rec == nullptr)
            return chain->fail(UM_EAI_MEMORY);
        chain->append(rec);
        return 0;
    }
    return -1;
}

// A host given by name: one record per address of its host entry.
int lookup_host_name(const char *host, const Working &w, uint16_t port, Chain *chain) {
    struct hostent *hp = gethostbyname(host);
    if (hp == nullptr) {
        if (h_errno == TRY_AGAIN)
            return UM_EAI_AGAIN;
        if (h_errno == HOST_NOT_FOUND || h_errno == NO_DATA)
            return UM_EAI_NODATA;
        return UM_EAI_FAIL;
    }
    const Family &f = kFamilies[0];
    // An entry of another family or address size cannot be copied into
    // this family's socket address.
    if (hp->h_name == nullptr || hp->h_name[0] == '\0' || hp->h_addr_list[0] == nullptr ||
        hp->h_addrtype != f.family || hp->h_length != f.address_length)
        return UM_EAI_FAIL;
    for (char **a = hp->h_addr_list; *a != nullptr; a++) {
        UmAddrInfo *rec = make_record(w, f, port, *a);
        if (rec == nullptr)
            return chain->fail(UM_EAI_FAIL);
        chain->append(rec);
        if (a == hp->h_addr_list && (w.flags & UM_AI_CANONNAME)) {
            rec->ai_canonname = strdup(hp->h_name);
            if (rec->ai_canonname == nullptr)
                return chain->fail(UM_EAI_MEMORY);
        }
    }
    return 0;
}

// Copies text and its NUL into out[0..size): 0, or 3 when it does not fit.
int copy_fitting(const char *text, size_t length, char *out, size_t size) {
    if (length + 1 > size)
        return 3;
    memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

}  // namespace

int _UmSocket_AddrinfoLookup(const char *host, const char *service, const UmAddrInfo *hints,
                             UmAddrInfo **result) {
    *result = nullptr;
    Working w = {0, 0, 0, 0};
    uint16_t port = 0;
    if (host == nullptr && service == nullptr)
        return UM_EAI_NONAME;
    if (hints != nullptr) {
        int code = apply_hints(hints, &w);
        if (code != 0)
            return code;
    }
    if (service != nullptr) {
        int code = resolve_service(service, &w, &port);
        if (code != 0)
            return code;
    }
    Chain chain;
    int code;
    if (host == nullptr) {
        code = lookup_no_host(w, port, &chain);
    } else {
        code = lookup_numeric_host(host, w, port, &chain);
        if (code < 0) {
            if (w.flags & UM_AI_NUMERICHOST)
                return UM_EAI_NONAME;
            code = lookup_host_name(host, w, port, &chain);
        }
    }
    if (code == 0)
        *result = chain.first;
    return code;
}

void _UmSocket_AddrinfoRelease(UmAddrInfo *first) {
    while (first != nullptr) {
        UmAddrInfo *next = first->ai_next;
        free(first->ai_canonname);
        free(first);
        first = next;
    }
}

int _UmSocket_NameinfoLookup(const struct sockaddr *address, size_t length, char *host,
                             size_t hostlen, char *service, size_t servicelen, int flags) {
    if (address == nullptr)
        return 0;
    const unsigned char *sa = reinterpret_cast<const unsigned char *>(address);
    uint16_t family16;
    memcpy(&family16, sa, 2);
    const Family *f = nullptr;
    for (const Family &candidate : kFamilies)
        if (candidate.family == family16)
            f = &candidate;
    if (f == nullptr)
        return 5;
    if (length != static_cast<size_t>(f->socket_address_length))
        return 6;
    uint16_t port;
    memcpy(&port, sa + 2, 2);
    const unsigned char *bytes = sa + f->address_offset;

    if (service != nullptr && servicelen != 0) {
        char number[16];
        const char *text;
        if (flags & UM_NI_NUMERICSERV) {
            snprintf(number, sizeof number, "%d", ntohs(port));
            text = number;
        } else {
            struct servent *entry = getservbyport(port, (flags & UM_NI_DGRAM) ? "udp" : "tcp");
            if (entry == nullptr)
                return 1;
            text = entry->s_name;
        }
        if (copy_fitting(text, strlen(text), service, servicelen) != 0)
            return 3;
    }
    if (f->family == AF_INET && numeric_only_address(ipv4_host_order(bytes)))
        flags |= UM_NI_NUMERICHOST;
    if (host == nullptr || hostlen == 0)
        return 0;

    char numeric[512];
    if (!(flags & UM_NI_NUMERICHOST)) {
        struct hostent *hp = gethostbyaddr(bytes, f->address_length, f->family);
        if (hp != nullptr && hp->h_name != nullptr) {
            size_t n = strlen(hp->h_name);
            if (flags & UM_NI_NOFQDN) {
                const char *dot = strchr(hp->h_name, '.');
                if (dot != nullptr)
                    n = static_cast<size_t>(dot - hp->h_name);
            }
            return copy_fitting(hp->h_name, n, host, hostlen);
        }
        if (flags & UM_NI_NAMEREQD)
            return 2;
        if (inet_ntop(f->family, bytes, numeric, sizeof numeric) == nullptr)
            return 2;
        return copy_fitting(numeric, strlen(numeric), host, hostlen);
    }
    if (inet_ntop(f->family, bytes, numeric, sizeof numeric) == nullptr)
        return 4;
    return copy_fitting(numeric, strlen(numeric), host, hostlen);
}
