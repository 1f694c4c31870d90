// The address-information lookups the module carries (no DNS: numeric
// hosts, no host, and the services database), their result codes in the
// order of their checks, and the module's CAPI record.
#include "umtest_env.h"

#include "Modules/_socket_addrinfo.h"
#include "socketmodule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

UmAddrInfo hints_of(int flags, int family, int socktype, int protocol) {
    UmAddrInfo h = {};
    h.ai_flags = flags;
    h.ai_family = family;
    h.ai_socktype = socktype;
    h.ai_protocol = protocol;
    return h;
}

// "a.b.c.d:port" of a record's socket address.
std::string text_of(const UmAddrInfo *r) {
    const struct sockaddr_in *in = reinterpret_cast<const struct sockaddr_in *>(r->ai_addr);
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
}

struct Chain {
    UmAddrInfo *first = nullptr;
    ~Chain() { _UmSocket_AddrinfoRelease(first); }
};

TEST(Addrinfo, NoHostGivesLoopbackOrWildcard) {
    Chain c;
    ASSERT_EQ(_UmSocket_AddrinfoLookup(nullptr, "80", nullptr, &c.first), 0);
    ASSERT_NE(c.first, nullptr);
    EXPECT_EQ(c.first->ai_next, nullptr);
    EXPECT_EQ(c.first->ai_family, AF_INET);
    EXPECT_EQ(c.first->ai_socktype, SOCK_DGRAM);
    EXPECT_EQ(c.first->ai_protocol, IPPROTO_UDP);
    EXPECT_EQ(c.first->ai_addrlen, 16);
    // The socket address lives in the record's own block.
    EXPECT_EQ(reinterpret_cast<char *>(c.first->ai_addr), reinterpret_cast<char *>(c.first + 1));
    EXPECT_EQ(text_of(c.first), "127.0.0.1:80");

    Chain passive;
    UmAddrInfo h = hints_of(UM_AI_PASSIVE, 0, SOCK_STREAM, 0);
    ASSERT_EQ(_UmSocket_AddrinfoLookup(nullptr, "", &h, &passive.first), 0);
    EXPECT_EQ(text_of(passive.first), "0.0.0.0:0");
    EXPECT_EQ(passive.first->ai_protocol, IPPROTO_TCP);
}

TEST(Addrinfo, NumericPortsAreTakenModulo65536) {
    Chain a, b;
    ASSERT_EQ(_UmSocket_AddrinfoLookup(nullptr, "65617", nullptr, &a.first), 0);
    EXPECT_EQ(text_of(a.first), "127.0.0.1:81");
    // Far past the range of an int: saturated, not undefined.
    ASSERT_EQ(_UmSocket_AddrinfoLookup(nullptr, "99999999999999999999", nullptr, &b.first), 0);
    EXPECT_EQ(text_of(b.first), "127.0.0.1:65535");
}

TEST(Addrinfo, NumericHostsAndCanonicalNames) {
    Chain a;
    UmAddrInfo h = hints_of(UM_AI_CANONNAME, 0, SOCK_STREAM, 0);
    // Loopback is never looked up by address: no canonical name, and the
    // flag is cleared in the record.
    ASSERT_EQ(_UmSocket_AddrinfoLookup("127.0.0.1", "7", &h, &a.first), 0);
    EXPECT_EQ(a.first->ai_canonname, nullptr);
    EXPECT_EQ(a.first->ai_flags, 0);
    EXPECT_EQ(text_of(a.first), "127.0.0.1:7");

    Chain b;
    UmAddrInfo numeric = hints_of(UM_AI_NUMERICHOST, 0, 0, 0);
    ASSERT_EQ(_UmSocket_AddrinfoLookup("10.1.2.3", nullptr, &numeric, &b.first), 0);
    EXPECT_EQ(text_of(b.first), "10.1.2.3:0");
    EXPECT_EQ(b.first->ai_socktype, 0);
}

TEST(Addrinfo, HostByNameFromTheHostsFile) {
    Chain c;
    UmAddrInfo h = hints_of(UM_AI_CANONNAME, AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(_UmSocket_AddrinfoLookup("localhost", "http", &h, &c.first), 0);
    ASSERT_NE(c.first->ai_canonname, nullptr);
    EXPECT_STREQ(c.first->ai_canonname, "localhost");
    EXPECT_EQ(text_of(c.first), "127.0.0.1:80");
}

struct CodeCase {
    const char *host;
    const char *service;
    bool with_hints;
    UmAddrInfo hints;
    int code;
};

TEST(Addrinfo, ResultCodesInTheOrderOfTheChecks) {
    UmAddrInfo bad_len = hints_of(0, 0, 0, 0);
    bad_len.ai_addrlen = 16;
    // A bad length is reported before bad flags, bad flags before a bad family.
    UmAddrInfo bad_all = hints_of(8, 5, 9, 0);
    bad_all.ai_next = &bad_len;
    const CodeCase cases[] = {
        {nullptr, nullptr, false, {}, UM_EAI_NONAME},
        {nullptr, nullptr, true, bad_len, UM_EAI_NONAME},
        {nullptr, "80", true, bad_len, UM_EAI_BADHINTS},
        {nullptr, "80", true, bad_all, UM_EAI_BADHINTS},
        {nullptr, "80", true, hints_of(8, 5, 9, 0), UM_EAI_BADFLAGS},
        {nullptr, "80", true, hints_of(0, 5, 9, 0), UM_EAI_FAMILY},
        {nullptr, "80", true, hints_of(0, 0, 4, 0), UM_EAI_SOCKTYPE},
        {nullptr, "80", true, hints_of(0, 0, -1, 0), UM_EAI_SOCKTYPE},
        {nullptr, "80", true, hints_of(0, 0, SOCK_STREAM, 17), UM_EAI_BADHINTS},
        {nullptr, "80", true, hints_of(0, 0, SOCK_DGRAM, 6), UM_EAI_BADHINTS},
        {"1.2.3.4", "no-such-service", true, hints_of(0, 0, SOCK_STREAM, 0), UM_EAI_SERVICE},
        {"foo", "80", true, hints_of(UM_AI_NUMERICHOST, 0, 0, 0), UM_EAI_NONAME},
        {"256.1.1.1", nullptr, true, hints_of(UM_AI_NUMERICHOST, 0, 0, 0), UM_EAI_NONAME},
    };
    for (const CodeCase &c : cases) {
        UmAddrInfo *r = reinterpret_cast<UmAddrInfo *>(1);
        int code = _UmSocket_AddrinfoLookup(c.host, c.service, c.with_hints ? &c.hints : nullptr, &r);
        EXPECT_EQ(code, c.code) << (c.host ? c.host : "(no host)") << " " << (c.service ? c.service : "(no service)");
        EXPECT_EQ(r, nullptr);
    }
}

// Allocates a block that is never freed; false when none is left. (The
// block goes to a volatile place so that the call is not optimised away.)
void *volatile last_block;
bool take_block(size_t size) {
    void *p = malloc(size);
    last_block = p;
    return p != nullptr;
}

// A failed allocation while building the result is EAI_MEMORY with no
// records, never success with an empty chain (which callers would read).
void lookups_without_memory() {
    um_limit_address_space(1u << 20);
    // Every size class, so that no free block of any size is left to reuse.
    for (size_t size = 4096; size > 256; size /= 2)
        while (take_block(size)) {
        }
    for (size_t size = 256; size > 0; size--)
        while (take_block(size)) {
        }
    UmAddrInfo *r = reinterpret_cast<UmAddrInfo *>(1);
    if (_UmSocket_AddrinfoLookup(nullptr, "80", nullptr, &r) != UM_EAI_MEMORY || r != nullptr)
        _exit(12);
    r = reinterpret_cast<UmAddrInfo *>(1);
    if (_UmSocket_AddrinfoLookup("1.2.3.4", "80", nullptr, &r) != UM_EAI_MEMORY || r != nullptr)
        _exit(13);
    _exit(0);
}

TEST(AddrinfoDeathTest, NoMemoryIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#endif
    EXPECT_EXIT(lookups_without_memory(), testing::ExitedWithCode(0), "");
}

struct sockaddr_in ipv4(const char *text, int port) {
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, text, &in.sin_addr);
    return in;
}

int nameinfo(const struct sockaddr_in &in, size_t length, char *host, size_t hostlen, char *serv,
             size_t servlen, int flags) {
    return _UmSocket_NameinfoLookup(reinterpret_cast<const struct sockaddr *>(&in), length, host,
                                    hostlen, serv, servlen, flags);
}

TEST(Nameinfo, NumericTextAndServices) {
    char host[UM_NI_MAXHOST], serv[UM_NI_MAXSERV];
    struct sockaddr_in in = ipv4("1.2.3.4", 80);
    ASSERT_EQ(nameinfo(in, 16, host, sizeof host, serv, sizeof serv,
                       UM_NI_NUMERICHOST | UM_NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "1.2.3.4");
    EXPECT_STREQ(serv, "80");
    // Loopback is numeric by its class; the service comes from the database.
    struct sockaddr_in lo = ipv4("127.0.0.1", 80);
    ASSERT_EQ(nameinfo(lo, 16, host, sizeof host, serv, sizeof serv, 0), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(serv, "http");
    // No buffers: nothing to do.
    EXPECT_EQ(nameinfo(in, 16, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(_UmSocket_NameinfoLookup(nullptr, 16, host, sizeof host, nullptr, 0, 0), 0);
}

TEST(Nameinfo, ResultCodes) {
    char host[UM_NI_MAXHOST], serv[UM_NI_MAXSERV];
    struct sockaddr_in in = ipv4("1.2.3.4", 80);
    EXPECT_EQ(nameinfo(in, 15, host, sizeof host, nullptr, 0, UM_NI_NUMERICHOST), 6);
    struct sockaddr_in other = in;
    other.sin_family = 23;
    EXPECT_EQ(nameinfo(other, 16, host, sizeof host, nullptr, 0, UM_NI_NUMERICHOST), 5);
    EXPECT_EQ(nameinfo(in, 16, nullptr, 0, serv, 1, UM_NI_NUMERICSERV), 3);
    EXPECT_EQ(nameinfo(in, 16, host, 7, nullptr, 0, UM_NI_NUMERICHOST), 3);
    EXPECT_EQ(nameinfo(in, 16, host, 8, nullptr, 0, UM_NI_NUMERICHOST), 0);
    struct sockaddr_in unknown_port = ipv4("127.0.0.1", 64999);
    EXPECT_EQ(nameinfo(unknown_port, 16, host, sizeof host, serv, sizeof serv, 0), 1);
}

TEST(SocketModule, CapiRecordNamesTheTypeAndTheErrorClass) {
    UmRef module(UmImport_ImportModule("_socket"));
    ASSERT_TRUE(module) << um_take_error();
    void *record = UmCObject_Import(const_cast<char *>(UM_SOCKET_MODULE_NAME),
                                    const_cast<char *>(UM_SOCKET_CAPI_NAME));
    ASSERT_NE(record, nullptr) << um_take_error();
    const UmSocketModuleCAPI *capi = static_cast<const UmSocketModuleCAPI *>(record);
    UmRef type(UmObject_GetAttrString(module.get(), "socket"));
    UmRef error(UmObject_GetAttrString(module.get(), "error"));
    EXPECT_EQ(reinterpret_cast<UmObject *>(capi->Sock_Type), type.get());
    EXPECT_EQ(capi->error, error.get());
    // A socket made through the type is the record other modules read.
    UmRef sock(UmObject_CallObject(type.get(), nullptr));
    ASSERT_TRUE(sock) << um_take_error();
    const UmSocketObject *s = reinterpret_cast<const UmSocketObject *>(sock.get());
    EXPECT_GE(s->sock_fd, 0);
    EXPECT_EQ(s->sock_family, 2);
    EXPECT_EQ(s->sock_timeout, -1.0);
}

}  // namespace
