// The socket module's readers of outside text over arbitrary bytes: the
// address-information lookup (host, service and hints), the name-information
// lookup (a raw socket address), and the module's conversions of address
// texts and packed addresses. Hosts are numeric only (AI_NUMERICHOST and
// NI_NUMERICHOST are forced, and a host reaches a socket address only when
// it is a dotted quad), so that no input waits for a name server. Any
// outcome is fine but a crash, a sanitizer report or a broken record chain.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "Umbrix.h"
#include "../Modules/_socket_addrinfo.h"

namespace {

UmObject *socket_module;
UmObject *dgram_socket;

void set_up() {
    Um_Initialize();
    socket_module = UmImport_ImportModule("_socket");
    if (socket_module == nullptr)
        abort();
    dgram_socket = UmObject_CallMethod(socket_module, "socket", "(ii)", 2, 2);
    if (dgram_socket == nullptr)
        abort();
}

// The input cut at NUL bytes into at most `n` fields.
std::vector<std::string> fields(const uint8_t *data, size_t size, size_t n) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && out.size() < n)
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    while (out.size() < n)
        out.emplace_back();
    return out;
}

int byte_at(const std::string &s, size_t i) { return i < s.size() ? static_cast<signed char>(s[i]) : 0; }

// A text the module takes as a dotted quad without asking the resolver.
bool dotted_quad(const std::string &host) {
    int a, b, c, d;
    char ch;
    return sscanf(host.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &ch) == 4 && 0 <= a && a <= 255 &&
           0 <= b && b <= 255 && 0 <= c && c <= 255 && 0 <= d && d <= 255;
}

void check_chain(UmAddrInfo *first) {
    for (UmAddrInfo *r = first; r != nullptr; r = r->ai_next) {
        if (reinterpret_cast<char *>(r->ai_addr) != reinterpret_cast<char *>(r + 1) ||
            r->ai_addrlen != 16 || r->ai_family != AF_INET)
            abort();
    }
}

void lookups(const std::vector<std::string> &f, const uint8_t *data, size_t size) {
    // fields: host, service, hints (flags, family, type, protocol), switches
    const std::string &h = f[2], &sw = f[3];
    UmAddrInfo hints = {};
    hints.ai_flags = (byte_at(h, 0) | UM_AI_NUMERICHOST) & ~UM_AI_CANONNAME;
    hints.ai_family = byte_at(h, 1);
    hints.ai_socktype = byte_at(h, 2);
    hints.ai_protocol = byte_at(h, 3);
    const char *host = (byte_at(sw, 0) & 1) ? nullptr : f[0].c_str();
    const char *service = (byte_at(sw, 0) & 2) ? nullptr : f[1].c_str();
    UmAddrInfo *result = nullptr;
    int code = _UmSocket_AddrinfoLookup(host, service, (byte_at(sw, 0) & 4) ? nullptr : &hints, &result);
    if ((code == 0) != (result != nullptr))
        abort();
    check_chain(result);
    _UmSocket_AddrinfoRelease(result);

    // The input's first bytes as a raw socket address of any length and
    // family, into buffers of any size.
    unsigned char address[64] = {};
    memcpy(address, data, std::min(size, sizeof address));
    size_t length = static_cast<unsigned char>(byte_at(sw, 1)) % (sizeof address + 1);
    size_t hostlen = static_cast<unsigned char>(byte_at(sw, 2)) % (UM_NI_MAXHOST + 1);
    size_t servlen = static_cast<unsigned char>(byte_at(sw, 3)) % (UM_NI_MAXSERV + 1);
    std::vector<char> hostbuf(hostlen + 1), servbuf(servlen + 1);
    int flags = byte_at(sw, 4) | UM_NI_NUMERICHOST;
    _UmSocket_NameinfoLookup(reinterpret_cast<struct sockaddr *>(address), length,
                             hostlen ? hostbuf.data() : nullptr, hostlen,
                             servlen ? servbuf.data() : nullptr, servlen, flags);
}

void call(const char *name, const char *format, ...) {
    UmObject *function = UmObject_GetAttrString(socket_module, name);
    if (function == nullptr)
        abort();
    va_list va;
    va_start(va, format);
    UmObject *args = Um_VaBuildValue(format, va);
    va_end(va);
    if (args != nullptr) {
        UmObject *r = UmObject_CallObject(function, args);
        Um_XDECREF(r);
        Um_DECREF(args);
    }
    UmErr_Clear();
    Um_DECREF(function);
}

void conversions(const std::vector<std::string> &f) {
    const std::string &text = f[0], &h = f[2];
    int n = static_cast<int>(text.size());
    call("inet_aton", "(s#)", text.c_str(), n);
    call("inet_ntoa", "(s#)", text.data(), n);
    call("inet_pton", "(is#)", byte_at(h, 1), text.c_str(), n);
    call("inet_ntop", "(is#)", byte_at(h, 1), text.data(), n);
    int flags = (byte_at(h, 0) | UM_AI_NUMERICHOST) & ~UM_AI_CANONNAME;
    call("getaddrinfo", "(s#s#iiii)", text.c_str(), n, f[1].data(), static_cast<int>(f[1].size()),
         byte_at(h, 1), byte_at(h, 2), byte_at(h, 3), flags);
    call("getservbyname", "(s#)", f[1].data(), static_cast<int>(f[1].size()));
    unsigned char packed[4];
    if (inet_pton(AF_INET, text.c_str(), packed) == 1 && strlen(text.c_str()) == text.size())
        call("getnameinfo", "((si)i)", text.c_str(), byte_at(h, 2), byte_at(h, 0) | UM_NI_NUMERICHOST);
    // A datagram socket's connect only records the peer: nothing is sent.
    if (dotted_quad(text) && strlen(text.c_str()) == text.size()) {
        UmObject *r = UmObject_CallMethod(dgram_socket, "connect", "((si))", text.c_str(), byte_at(h, 2));
        Um_XDECREF(r);
        UmErr_Clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        set_up();
        initialised = true;
    }
    std::vector<std::string> f = fields(data, size, 4);
    lookups(f, data, size);
    conversions(f);
    return 0;
}
