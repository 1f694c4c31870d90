// The _socket module: BSD-style sockets (IPv4 and Unix-domain addresses)
// with per-socket time-outs, host, service and protocol lookups, the
// address-information functions, and the byte-order and address-text
// conversions network code needs.
//
// Scripts see the socket kit's numbers (include/umsocket.h); each call
// translates families, types, levels, options and flags to the host's and
// refuses those the host lacks. Every call that may block runs with the
// interpreter lock released and waits through the thread library (see
// "Waiting and blocking calls"), so that other threads run meanwhile (a
// server thread and a client thread of one process can talk) and a signal
// the script handles ends the wait.
#define UM_SOURCE_FILE "Modules/_socketmodule"
#include "Umbrix.h"
#include "socketmodule.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "umerrno.h"
#include "umsignal.h"
#include "umsocket.h"

#include "_socket_addrinfo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <limits.h>
#include <math.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The four exception classes stay null until the module's set-up makes them from the
// socket_exceptions table. socket_error carries host errno failures and the module's own messages,
// socket_herror an h_errno value, socket_gaierror an address-information code, and socket_timeout
// an expired wait.
UmObject *socket_error;
UmObject *socket_herror;
UmObject *socket_gaierror;
UmObject *socket_timeout;

// Guards the address-information lookups and the host lookups, whose
// results live in the resolver's static storage. Waited for only with the
// interpreter lock released.
UmThreadLock resolver_lock;

// The time-out new sockets start with; -1.0 is none (blocking).
double default_timeout = -1.0;

// Declared ahead of its definition because socket_capi and socket_object_new need the type's
// address, while the definition itself needs the methods that come after them.
extern UmTypeObject sock_type;

// The record handed to other extension modules. Its error field has to start null, since the
// exception class does not exist at static initialisation; finish_setup fills it in before the
// record is published.
UmSocketModuleCAPI socket_capi = {&sock_type, nullptr};

// ---------------------------------------------------------------------------
// Errors

UmObject *raise_socket_error() { return UmErr_SetFromErrno(socket_error); }

// Raises the error of an address-information code: socket.error from errno
// for EAI_SYSTEM, else socket.gaierror (code, "getaddrinfo failed").
UmObject *raise_address_info_error(int code) {
    // EAI_SYSTEM means that the real reason is in errno, so nothing that may change errno can be
    // put between the lookup and this test.
    if (code == UM_EAI_SYSTEM)
        return raise_socket_error();
    // The text is the same for each code, also when the code comes from a name-information call,
    // so scripts have to tell failures apart by the number in the first item.
    UmObject *value = Um_BuildValue("(is)", code, "getaddrinfo failed");
    // When the tuple cannot be built, the error of that failure is left standing. The exception is
    // set with a reference of its own, so the one made here is dropped afterwards.
    if (value != nullptr) {
        UmErr_SetObject(socket_gaierror, value);
        Um_DECREF(value);
    }
    // Null is returned in each case, so that a method can end with `return
    // raise_address_info_error(code)`; functions that return an int or a bool call it and then
    // return their own failure value.
    return nullptr;
}

// A time-out has no errno of its own, so it does not pass through the socket's errorhandler.
// Callers must test for Wait::timed_out before they look at a call's result, which is still -1
// then.
UmObject *raise_timeout() {
    UmErr_SetString(socket_timeout, "timed out");
    return nullptr;
}

// Raises socket.error from a host errno value.
UmObject *raise_errno(int host_errno) {
    // For callers that had to run clean-up after the failing call: they keep the errno value aside
    // and hand it in here, because the clean-up may have overwritten errno.
    errno = host_errno;
    return raise_socket_error();
}

// ---------------------------------------------------------------------------
// The resolver lock, taken after the interpreter lock is given up

// Holds the resolver lock for the life of the scope. It is waited for with
// the interpreter lock released; `unlocked()` then runs a lookup without the
// interpreter lock too, and the interpreter lock is held again when it
// returns, so that the lookup's result can be converted while the resolver
// lock still protects it.
class ResolverScope {
public:
    // The inner scope ends with the constructor, so the interpreter lock is held again once the
    // resolver lock is owned. Waiting with the interpreter lock held could deadlock: the thread
    // that owns the resolver lock needs the interpreter lock to convert its result before it can
    // let go.
    ResolverScope() {
        UmUnlockedScope unlocked;
        UmThread_AcquireLock(resolver_lock, WAIT_LOCK);
    }
    // Runs after the caller's return value is computed. In `return host_entry_to_tuple(h,
    // AF_INET)` the whole static entry is therefore converted before another lookup can overwrite
    // it.
    ~ResolverScope() { UmThread_ReleaseLock(resolver_lock); }
    // A copy would release the same lock a second time in its destructor.
    ResolverScope(const ResolverScope &) = delete;
    ResolverScope &operator=(const ResolverScope &) = delete;

    // Works for calls of different result types: an int code from the address-information lookup,
    // a hostent pointer from the host lookups. Call it only on a live scope, as it takes no
    // resolver lock of its own.
    template <typename Call>
    auto unlocked(Call call) {
        return um_without_lock(call);
    }
};

// The address-information lookup under the resolver lock. 0 with *result
// set, or a code.
int locked_addrinfo(const char *host, const char *service, const UmAddrInfo *hints,
                    UmAddrInfo **result) {
    // The resolver lock is dropped on return, which is fine for the chain: its records and
    // canonical names are heap copies, not pointers into the resolver's static storage. A caller
    // must not hold a ResolverScope already, since this one would wait for the same lock.
    ResolverScope resolver;
    return resolver.unlocked(
        [&] { return _UmSocket_AddrinfoLookup(host, service, hints, result); });
}

// Releases a record chain at the end of a scope.
struct AddrinfoOwner {
    // Callers pass the address of this field as the lookup's result argument. The lookup sets it
    // to null on entry and leaves it null on failure, so the destructor has nothing to free on the
    // error paths.
    UmAddrInfo *first = nullptr;
    ~AddrinfoOwner() { _UmSocket_AddrinfoRelease(first); }
};

// ---------------------------------------------------------------------------
// Waiting and blocking calls (all made with the interpreter lock released)
//
// A socket waits through the signal module's wait (_UmOS_WaitReady): other
// threads run meanwhile, and a signal the script handles ends a wait of
// the main thread with EINTR, as it ends a blocking call of the platform.
// The calls themselves never block: a blocking socket tries without
// waiting and waits while the call would block. A descriptor past
// select()'s limit (FD_SETSIZE) waits with the host's poll(), which stops
// every thread until it returns.

// What a blocking call needs of its socket, read while the interpreter lock
// is held, so that nothing of the object is touched once it is released.
struct Endpoint {
    // A snapshot, not a live view: when another thread closes the socket or changes its time-out
    // during the call, the running call goes on with the values read here.
    int fd;
    // Follows the object's encoding: negative is blocking without a limit, 0.0 is non-blocking,
    // and a positive value is the number of seconds to wait.
    double timeout;
    explicit Endpoint(const UmSocketObject *s) : fd(s->sock_fd), timeout(s->sock_timeout) {}
};

// `go` does not promise that the descriptor is ready; it says that the call should be made and its
// own result believed. The other two mean that the call must be skipped, with the caller's preset
// -1 standing for failure.
enum class Wait { go, timed_out, interrupted };

// The time-out wait before a call: timed_out when the socket's time-out
// expired before the descriptor became ready, interrupted when a signal
// ended the wait (errno EINTR); otherwise (ready, or a wait that failed in
// another way) the call goes ahead. No wait without a positive time-out,
// for a closed socket, or for a call whose host flags ask for MSG_DONTWAIT:
// that one is made at once and fails if it would block.
Wait wait_for_socket(const Endpoint &e, bool writing, int host_flags = 0) {
    // The test is written as a negated `>` so that it covers both the blocking value -1.0 and the
    // non-blocking 0.0. A blocking socket does its waiting later, in call_waiting, io_accept or
    // connect_blocking.
    if (!(e.timeout > 0.0) || e.fd < 0 || (host_flags & MSG_DONTWAIT))
        return Wait::go;
    // Rounded up so that a tiny positive time-out does not become a wait of zero: 0.0000005
    // seconds is 0.5 microseconds and waits 1, while 1.5 seconds gives exactly 1500000.
    double us = ceil(e.timeout * 1e6);
    // Converting a double that is too large for long long is undefined in C++. The cap of 9e18
    // lies just under the type's maximum of about 9.22e18 and also catches an infinite time-out.
    long long timeout_us = us >= 9e18 ? static_cast<long long>(9e18) : static_cast<long long>(us);
    // The three outcomes are 0 for an expired wait, a negative value for a failed one and a
    // positive one for ready. A failure other than EINTR falls through to `go`, so that the call
    // itself reports what is wrong with the descriptor.
    int n = _UmOS_WaitReady(e.fd, writing, timeout_us);
    if (n == 0)
        return Wait::timed_out;
    if (n < 0 && errno == EINTR)
        return Wait::interrupted;
    return Wait::go;
}

// Runs a call that does not block itself (MSG_DONTWAIT, or a non-blocking
// descriptor). For a blocking socket, while the call would block, waits
// for the descriptor and tries again; a wait that fails ends it with -1.
// The caller's own MSG_DONTWAIT (in host_flags) gets the failure of a call
// that would block, and so does a socket without a time-out whose
// descriptor was made non-blocking behind its back (fcntl, or a descriptor
// given to fromfd), as the host's calls fail at once.
template <typename Call>
auto call_waiting(const Endpoint &e, bool writing, int host_flags, Call call)
    -> decltype(call()) {
    // Being ready is no promise that the next try succeeds, since another user of the descriptor
    // may take the data or the buffer space first. The call is therefore repeated until it gives
    // something other than "would block".
    for (;;) {
        auto result = call();
        // The loop goes on only for a would-block failure of a socket without a time-out whose
        // caller did not ask for MSG_DONTWAIT and whose descriptor is in blocking mode. With a
        // time-out of 0.0 or more the wait was already done, or not wanted, so the first result is
        // final.
        if (result >= 0 || e.timeout >= 0.0 || (host_flags & MSG_DONTWAIT) ||
            (errno != EAGAIN && errno != EWOULDBLOCK) || !_UmOS_DescriptorBlocks(e.fd))
            return result;
        // A limit of -1 waits without end, so a signal or an error is what ends it early. The -1
        // returned then converts to the call's own result type, and errno tells the caller why.
        if (_UmOS_WaitReady(e.fd, writing, -1) < 0)
            return -1;
    }
}

// Needs the interpreter lock released, like the other io_ functions. For a socket with a positive
// time-out, wait_for_socket has already waited and the descriptor is non-blocking, so accept runs
// directly and fails at once when the connection has gone away.
int io_accept(const Endpoint &e, struct sockaddr *address, socklen_t *length) {
    // accept has no flag that keeps it from blocking; a blocking listener
    // waits until a connection is there first (no other thread can take
    // it before the accept: they run only while this one waits).
    if (e.timeout < 0.0 && _UmOS_DescriptorBlocks(e.fd) && _UmOS_WaitReady(e.fd, false, -1) < 0)
        return -1;
    return accept(e.fd, address, length);
}

// A connect of a blocking socket, made in non-blocking mode so that the
// wait for the outcome is one that other threads and signals can end.
int connect_blocking(int fd, const struct sockaddr *address, socklen_t length) {
    // The old flags are kept so that exactly the former mode can be put back. When they cannot be
    // read, the mode is left alone and connect runs in whatever mode the descriptor has.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = connect(fd, address, length);
    // errno is saved before the mode is restored, because that fcntl call may overwrite it, and
    // the choice between "in progress" and a real failure rests on it.
    int err = errno;
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags);
    // The outcome is known at once here: either the connection was made immediately, or it failed
    // for good. Only EINPROGRESS leads on to the wait.
    if (result == 0 || err != EINPROGRESS) {
        errno = err;
        return result;
    }
    // Interrupted, the connection goes on in the background, as after an
    // interrupted blocking connect.
    if (_UmOS_WaitReady(fd, true, -1) < 0)
        return -1;
    // Once the descriptor is writable the attempt has ended, well or badly, and being writable
    // does not say which. SO_ERROR does: 0 for a connection made, otherwise an errno value such as
    // ECONNREFUSED, which is moved into errno for the caller.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) < 0)
        return -1;
    if (pending != 0) {
        errno = pending;
        return -1;
    }
    // The outcome read from SO_ERROR leaves the host counting the socket
    // as connecting; one more connect settles that, so that a later
    // connect fails with EISCONN as after a plain blocking connect.
    connect(fd, address, length);
    return 0;
}

// A socket with a time-out or in non-blocking mode gets a single connect, which may fail with
// EINPROGRESS. internal_connect finishes the job for a positive time-out; for 0.0 that errno is
// what the script sees.
int io_connect(const Endpoint &e, const struct sockaddr *address, socklen_t length) {
    if (e.timeout < 0.0 && _UmOS_DescriptorBlocks(e.fd))
        return connect_blocking(e.fd, address, length);
    return connect(e.fd, address, length);
}

// Reads into buffer[0..size) and returns the number of bytes, 0 at the end of the stream, or -1
// with errno. MSG_DONTWAIT is added to the host call alone, not to `flags`, since call_waiting has
// to see whether the caller asked for it.
ssize_t io_recv(const Endpoint &e, char *buffer, size_t size, int flags) {
    ssize_t got = 0;
    for (;;) {
        // Each round asks for what is still missing, right behind what has arrived. With
        // MSG_WAITALL and a size of 10, a first piece of 4 bytes makes the next call read at most
        // 6 bytes at offset 4.
        ssize_t n = call_waiting(e, false, flags, [&] {
            return recv(e.fd, buffer + got, size - got, flags | MSG_DONTWAIT);
        });
        // Bytes already taken from the stream cannot be put back, so a failure after some data
        // returns that data as a short read; the failure is reported only when nothing had
        // arrived.
        if (n < 0)
            return got > 0 ? got : -1;
        got += n;
        // A blocking receive with MSG_WAITALL waits for the whole size (or
        // the end of the stream), as a blocking call of the host does.
        if (n == 0 || !(flags & MSG_WAITALL) || e.timeout >= 0.0 || static_cast<size_t>(got) >= size)
            return got;
    }
}

// The lambda passes `length` on as both input and output: the room in the address buffer going in,
// the size of the sender's address coming out. A try that would block delivers no address, so
// repeating it is harmless.
ssize_t io_recvfrom(const Endpoint &e, void *buffer, size_t size, int flags,
                    struct sockaddr *address, socklen_t *length) {
    return call_waiting(e, false, flags, [&] {
        return recvfrom(e.fd, buffer, size, flags | MSG_DONTWAIT, address, length);
    });
}

// Returns how many bytes the host accepted, which can be fewer than `size`. There is no loop for
// the rest here; sock_sendall has one, sock_send reports the count to the script.
ssize_t io_send(const Endpoint &e, const void *data, size_t size, int flags) {
    return call_waiting(e, true, flags,
                        [&] { return send(e.fd, data, size, flags | MSG_DONTWAIT); });
}

// The destination must stay unchanged over several tries, so callers pass a local copy of the
// address rather than the one inside the socket object.
ssize_t io_sendto(const Endpoint &e, const void *data, size_t size, int flags,
                  const struct sockaddr *address, socklen_t length) {
    return call_waiting(e, true, flags, [&] {
        return sendto(e.fd, data, size, flags | MSG_DONTWAIT, address, length);
    });
}

// Sets or clears the descriptor's non-blocking mode, with the interpreter
// lock released.
void set_nonblocking(UmSocketObject *s, bool nonblocking) {
    // Read while the interpreter lock is held, as the object must not be touched inside the
    // lambda.
    int fd = s->sock_fd;
    um_without_lock([&] {
        int flags = fcntl(fd, F_GETFL, 0);
        // A failure is silent here. On a closed socket (descriptor -1) the callers therefore
        // change just the stored time-out and raise no error.
        if (flags < 0)
            return;
        // The other status flags are carried over, because F_SETFL replaces the whole set. The
        // second fcntl is saved when the mode is already right.
        int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (wanted != flags)
            fcntl(fd, F_SETFL, wanted);
    });
}

// ---------------------------------------------------------------------------
// Addresses

// The room a returned address of the socket's family needs: true, or false
// with socket.error "getsockaddrlen: bad family".
bool socket_address_length(const UmSocketObject *s, socklen_t *length) {
    // The switch is on the published family number kept in the object, not on the host's. A family
    // that the host can open but that is missing here still gives a usable object, yet accept,
    // recvfrom, getpeername and getsockname refuse it.
    switch (s->sock_family) {
    case UM_AF_UNIX:
        *length = sizeof(struct sockaddr_un);
        return true;
    case UM_AF_INET:
        *length = sizeof(struct sockaddr_in);
        return true;
    default:
        UmErr_SetString(socket_error, "getsockaddrlen: bad family");
        return false;
    }
}

// The dotted text of an IPv4 socket address into a buffer of
// UM_NI_MAXHOST bytes: 0, or an address-information code.
int ipv4_text(const struct sockaddr_in *address, char *text) {
    // Asking for numeric text and passing no service buffer keeps this clear of the resolver
    // calls. That is why it can be used without the resolver lock, and also while a static host
    // entry is being read under it.
    return _UmSocket_NameinfoLookup(reinterpret_cast<const struct sockaddr *>(address),
                                    sizeof *address, text, UM_NI_MAXHOST, nullptr, 0,
                                    UM_NI_NUMERICHOST);
}

// A returned socket address as a script object (new reference, or null):
// None for length 0, the path for AF_UNIX, (host text, port) for AF_INET,
// (family, the 14 bytes after the family field) for the rest. `length` is
// what the host returned and bounds what is read.
UmObject *address_object(const struct sockaddr *address, socklen_t length) {
    // Tested before sa_family is read: with length 0 the host has written no address, and the
    // family field would hold just the zeros the caller put there.
    if (length == 0)
        Um_RETURN_NONE;
    const char *raw = reinterpret_cast<const char *>(address);
    switch (address->sa_family) {
    case AF_UNIX: {
        // An unnamed socket has no path at all; a named one may or may not
        // have its NUL counted. A path that starts with a NUL (the host's
        // abstract names) is its bytes as they are.
        size_t offset = offsetof(struct sockaddr_un, sun_path);
        // Everything before sun_path is taken off, and a length that does not reach the path gives
        // 0 rather than wrapping round. With the path at offset 2, a length of 9 leaves 7 bytes:
        // "/tmp/s" and its NUL.
        size_t n = length > offset ? length - offset : 0;
        // The host may report a length longer than the structure's path field, so reading is
        // bounded by the field's size.
        if (n > sizeof(((struct sockaddr_un *)nullptr)->sun_path))
            n = sizeof(((struct sockaddr_un *)nullptr)->sun_path);
        const char *path = raw + offset;
        // A counted NUL is cut off here, turning the 7 bytes of "/tmp/s" plus NUL into 6. A
        // leading NUL skips this step, since strnlen would shorten such a name to nothing.
        if (n > 0 && path[0] != '\0')
            n = strnlen(path, n);
        return UmString_FromStringAndSize(path, static_cast<int>(n));
    }
    case AF_INET: {
        // Host text and port are taken from the same structure; the port is stored in network
        // order and has to be swapped before a script sees it.
        const struct sockaddr_in *in = reinterpret_cast<const struct sockaddr_in *>(address);
        char host[UM_NI_MAXHOST];
        int code = ipv4_text(in, host);
        if (code != 0)
            return raise_address_info_error(code);
        return Um_BuildValue("si", host, static_cast<int>(ntohs(in->sin_port)));
    }
    default: {
        // The published number is used where there is one. A host family without a counterpart
        // keeps its host number, so the address can still be returned in some form.
        int family = UmOS_SocketFamilyFromHost(address->sa_family);
        if (family < 0)
            family = address->sa_family;
        return Um_BuildValue("is#", family, raw + 2, 14);
    }
    }
}

// The IPv4 address of a host name into *out (zeroed first): 4, or -1 with
// the error set. "" is the wildcard, "<broadcast>" 255.255.255.255, four
// dotted numbers of 0..255 are taken as they are; anything else goes to the
// address-information lookup. `family` is 0 or AF_INET.
int host_to_ipv4_address(const char *name, struct sockaddr_in *out, int family) {
    // Zeroing matters for the paths that set just the family and the address: the port and the
    // padding would otherwise hold stack contents. Callers such as socket_address_from_argument
    // add the port afterwards.
    memset(out, 0, sizeof *out);
    if (name[0] == '\0') {
        UmAddrInfo hints = {};
        hints.ai_flags = UM_AI_PASSIVE;
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        AddrinfoOwner result;
        int code = locked_addrinfo(nullptr, "0", &hints, &result.first);
        if (code != 0) {
            raise_address_info_error(code);
            return -1;
        }
        if (result.first->ai_family != AF_INET) {
            UmErr_SetString(socket_error, "unsupported address family");
            return -1;
        }
        // The wildcard has to be a single address, as there would be no rule for picking one of
        // several.
        if (result.first->ai_next != nullptr) {
            UmErr_SetString(socket_error, "wildcard resolved to multiple address");
            return -1;
        }
        // Copies no more than the smaller of the record's address length and the target structure,
        // so that neither side is overrun.
        memcpy(out, result.first->ai_addr,
               std::min(static_cast<size_t>(result.first->ai_addrlen), sizeof *out));
        return 4;
    }
    // Tested before the dotted form and the lookup, since this is a word of the module and not a
    // host name. The broadcast address is all ones, so it needs no byte swapping.
    if (strcmp(name, "<broadcast>") == 0) {
        if (family != AF_INET && family != AF_UNSPEC) {
            UmErr_SetString(socket_error, "address family mismatched");
            return -1;
        }
        out->sin_family = AF_INET;
        out->sin_addr.s_addr = INADDR_BROADCAST;
        return 4;
    }
    int d1, d2, d3, d4;
    char ch;
    if (sscanf(name, "%d.%d.%d.%d%c", &d1, &d2, &d3, &d4, &ch) == 4 && 0 <= d1 && d1 <= 255 &&
        0 <= d2 && d2 <= 255 && 0 <= d3 && d3 <= 255 && 0 <= d4 && d4 <= 255) {
        out->sin_family = AF_INET;
        unsigned char *bytes = reinterpret_cast<unsigned char *>(&out->sin_addr);
        bytes[0] = static_cast<unsigned char>(d1);
        bytes[1] = static_cast<unsigned char>(d2);
        bytes[2] = static_cast<unsigned char>(d3);
        bytes[3] = static_cast<unsigned char>(d4);
        return 4;
    }
    // No service and no socket type are given, so the records have port 0. When a name has several
    // addresses the first is used, and the rest are freed with the chain.
    UmAddrInfo hints = {};
    hints.ai_family = family;
    AddrinfoOwner result;
    int code = locked_addrinfo(name, nullptr, &hints, &result.first);
    if (code != 0) {
        raise_address_info_error(code);
        return -1;
    }
    memcpy(out, result.first->ai_addr,
           std::min(static_cast<size_t>(result.first->ai_addrlen), sizeof *out));
    if (out->sin_family != AF_INET) {
        UmErr_SetString(socket_error, "unknown address family");
        return -1;
    }
    return 4;
}

// Converts a script-level address for the socket's family into the
// socket's address buffer: true with *length set, or false with the error.
bool socket_address_from_argument(UmSocketObject *s, UmObject *arg, socklen_t *length) {
    // Uses the published family number. The result goes into s->sock_addr, which all threads using
    // this socket share, so callers copy it before they release the interpreter lock.
    switch (s->sock_family) {
    case UM_AF_UNIX: {
        char *path;
        int n;
        if (!UmArg_Parse(arg, "t#", &path, &n))
            return false;
        // A path that fills sun_path completely is accepted; one byte more is refused. The length
        // is checked before the copy, because memcpy would otherwise write past the field.
        if (n > static_cast<int>(sizeof s->sock_addr.un.sun_path)) {
            UmErr_SetString(socket_error, "AF_UNIX path too long");
            return false;
        }
        // The bytes are copied by count, not as C text, so a path that starts with a NUL arrives
        // unchanged. The length reported afterwards leaves out the closing NUL.
        struct sockaddr_un *un = &s->sock_addr.un;
        un->sun_family = AF_UNIX;
        memcpy(un->sun_path, path, n);
        // The NUL may fall one byte past sun_path; the buffer has room.
        s->sock_addr.raw[offsetof(struct sockaddr_un, sun_path) + n] = '\0';
        *length = static_cast<socklen_t>(n + offsetof(struct sockaddr_un, sun_path));
        return true;
    }
    case UM_AF_INET: {
        // Checked by hand to name the wrong type in the message. A common mistake is passing the
        // host and port as one string such as "localhost:80", which ends here.
        if (!UmTuple_Check(arg)) {
            UmErr_Format(UmExc_TypeError, "getsockaddrarg: AF_INET address must be tuple, not %.500s",
                         arg->ob_type->tp_name);
            return false;
        }
        char *host;
        int port;
        // The "et" code converts the host name with the idna codec and hands over a buffer that
        // this function has to free.
        if (!UmArg_ParseTuple(arg, "eti:getsockaddrarg", "idna", &host, &port))
            return false;
        struct sockaddr_in address;
        // Built in a local structure rather than in s->sock_addr, because the lookup may release
        // the interpreter lock and another thread could use the same socket meanwhile.
        int result = host_to_ipv4_address(host, &address, AF_INET);
        // Freed before the result is tested, so that the failure path releases the name as well.
        UmMem_Free(host);
        if (result < 0)
            return false;
        address.sin_family = AF_INET;
        // Ports wrap modulo 65536 instead of raising an error: 65616 becomes 80 and -1 becomes
        // 65535.
        address.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
        s->sock_addr.in = address;
        *length = sizeof address;
        return true;
    }
    default:
        UmErr_SetString(socket_error, "getsockaddrarg: bad family");
        return false;
    }
}

// ---------------------------------------------------------------------------
// Socket objects

UmSocketObject *as_socket(UmObject *op) { return reinterpret_cast<UmSocketObject *>(op); }

// Fills a fresh socket record: the module's default time-out, and the
// descriptor in the mode that time-out needs.
void socket_object_setup(UmSocketObject *s, int fd, int family, int type, int proto) {
    // The numbers stored are the published ones, because the address code and repr use them; the
    // host's numbers are needed just for the socket() call.
    s->sock_fd = fd;
    s->sock_family = family;
    s->sock_type = type;
    s->sock_proto = proto;
    s->errorhandler = raise_socket_error;
    // Without a default time-out the descriptor's mode is left as it came, which matters for
    // descriptors from dup or fromfd. With one, even 0.0, the descriptor is made non-blocking, as
    // the waiting is then done outside the call.
    s->sock_timeout = default_timeout;
    if (default_timeout >= 0.0)
        set_nonblocking(s, true);
}

// Gives an object that is valid before __init__ has run, and remains so when __init__ fails or is
// never called by a subclass.
UmObject *sock_new(UmTypeObject *type, UmObject *, UmObject *) {
    UmObject *op = type->tp_alloc(type, 0);
    if (op != nullptr) {
        UmSocketObject *s = as_socket(op);
        // -1 marks "no descriptor". A 0 here would make sock_dealloc close descriptor 0, normally
        // standard input, when an object is dropped without having been opened.
        s->sock_fd = -1;
        s->sock_family = UM_AF_INET;
        s->sock_type = UM_SOCK_STREAM;
        s->sock_proto = 0;
        s->sock_timeout = -1.0;
        s->errorhandler = raise_socket_error;
    }
    return op;
}

// A new socket object over a descriptor (new reference), or null; the
// caller closes the descriptor on failure.
UmSocketObject *socket_object_new(int fd, int family, int type, int proto) {
    // The base type is used even when the socket that leads here is an instance of a subclass:
    // accept and dup therefore return plain socket objects, and __init__ is not run on them.
    UmObject *op = sock_new(&sock_type, nullptr, nullptr);
    if (op == nullptr)
        return nullptr;
    UmSocketObject *s = as_socket(op);
    socket_object_setup(s, fd, family, type, proto);
    return s;
}

void close_fd(int fd) {
    // Releases the interpreter lock because close can take time, for instance when a socket
    // lingers. The descriptor is passed by value, so the object need not outlive the call.
    um_without_lock([fd] { return close(fd); });
}

int sock_init(UmObject *self, UmObject *args, UmObject *kwds) {
    UmSocketObject *s = as_socket(self);
    static const char *keywords[] = {"family", "type", "proto", nullptr};
    int family = UM_AF_INET, type = UM_SOCK_STREAM, proto = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "|iii:socket", const_cast<char **>(keywords),
                                     &family, &type, &proto))
        return -1;
    // An unknown family turns into a host type of -1 as well, so one test covers both
    // translations. The error is then made from errno.
    int host_family = UmOS_SocketFamilyToHost(family);
    int host_type = host_family < 0 ? -1 : UmOS_SocketTypeToHost(type);
    if (host_type < 0) {
        raise_socket_error();
        return -1;
    }
    // The new descriptor is made before the old one is closed: a second __init__ that fails leaves
    // the object with the socket it had.
    int fd = um_without_lock([&] { return socket(host_family, host_type, proto); });
    if (fd < 0) {
        raise_socket_error();
        return -1;
    }
    // A second __init__ must not lose the descriptor it replaces.
    if (s->sock_fd >= 0)
        close_fd(s->sock_fd);
    socket_object_setup(s, fd, family, type, proto);
    return 0;
}

void sock_dealloc(UmObject *self) {
    UmSocketObject *s = as_socket(self);
    // Closes a socket the script never closed. After sock_close the field is -1, so a descriptor
    // number that the host has since given to something else is not closed by mistake.
    if (s->sock_fd != -1)
        close(s->sock_fd);
    // Freed through the object's actual type, since a subclass may use another tp_free than
    // sock_type.
    self->ob_type->tp_free(self);
}

UmObject *sock_repr(UmObject *self) {
    UmSocketObject *s = as_socket(self);
    char buf[512];
    // A closed socket, or one not yet opened, prints fd=-1. Family and type appear as the
    // published numbers.
    UmOS_snprintf(buf, sizeof buf, "<socket object, fd=%ld, family=%d, type=%d, protocol=%d>",
                  static_cast<long>(s->sock_fd), s->sock_family, s->sock_type, s->sock_proto);
    return UmString_FromString(buf);
}

// A new socket over a descriptor this module just made, or null with the
// descriptor closed.
UmObject *wrap_new_descriptor(UmSocketObject *like, int fd) {
    // Family, type and protocol come from `like`, but the time-out does not: the new socket starts
    // with the module's default, whatever the old one was set to.
    UmSocketObject *s = socket_object_new(fd, like->sock_family, like->sock_type, like->sock_proto);
    if (s == nullptr)
        close_fd(fd);
    return reinterpret_cast<UmObject *>(s);
}

UmObject *sock_accept(UmObject *self, UmObject *) {
    UmSocketObject *s = as_socket(self);
    socklen_t length;
    // Gives the room for the peer address before anything is accepted, so an unsupported family
    // cannot cost an incoming connection.
    if (!socket_address_length(s, &length))
        return nullptr;
    struct sockaddr_storage address;
    memset(&address, 0, sizeof address);
    // Stays -1 when the wait was interrupted and accept was never called. The test below then
    // treats it like a failed accept, with errno EINTR.
    int fd = -1;
    Wait wait;
    // Built before the scope that releases the interpreter lock; inside it only locals are used.
    Endpoint e(s);
    {
        UmUnlockedScope unlocked;
        wait = wait_for_socket(e, false);
        if (wait == Wait::go)
            fd = io_accept(e, reinterpret_cast<struct sockaddr *>(&address), &length);
    }
    if (wait == Wait::timed_out)
        return raise_timeout();
    if (fd < 0)
        return s->errorhandler();
    // From here the descriptor has an owner: wrap_new_descriptor closes it when no object can be
    // made, and otherwise the reference does so when the address conversion fails below.
    UmRef sock(wrap_new_descriptor(s, fd));
    if (!sock)
        return nullptr;
    UmRef addr(address_object(reinterpret_cast<struct sockaddr *>(&address), length));
    if (!addr)
        return nullptr;
    return Um_BuildValue("OO", sock.get(), addr.get());
}

UmObject *sock_bind(UmObject *self, UmObject *arg) {
    UmSocketObject *s = as_socket(self);
    socklen_t length;
    if (!socket_address_from_argument(s, arg, &length))
        return nullptr;
    // Read after the address conversion, which may have released the interpreter lock for a host
    // lookup; a close made by another thread meanwhile is then seen as -1.
    int fd = s->sock_fd;
    // A copy of the address, as another thread may convert a new one into s->sock_addr while bind
    // runs without the interpreter lock.
    auto address = s->sock_addr;
    int result = um_without_lock(
        [&] { return bind(fd, reinterpret_cast<struct sockaddr *>(&address), length); });
    if (result < 0)
        return s->errorhandler();
    Um_RETURN_NONE;
}

UmObject *sock_close(UmObject *self, UmObject *) {
    UmSocketObject *s = as_socket(self);
    int fd = s->sock_fd;
    if (fd != -1) {
        // Cleared before the interpreter lock is released in close_fd. Other threads then see a
        // closed socket, not a number that the host may already have given to a new file, and a
        // second close() does nothing.
        s->sock_fd = -1;
        close_fd(fd);
    }
    Um_RETURN_NONE;
}

// Connects with the interpreter lock released. Returns 0 or the host errno
// value of the failure; *timed_out tells whether the time-out wait expired.
int internal_connect(UmSocketObject *s, socklen_t length, bool *timed_out) {
    // Both the endpoint and the address are copied while the interpreter lock is still held; the
    // scope two lines further down releases it until the function returns.
    Endpoint e(s);
    auto buffer = s->sock_addr;
    const struct sockaddr *address = reinterpret_cast<const struct sockaddr *>(&buffer);
    UmUnlockedScope unlocked;
    *timed_out = false;
    int result = io_connect(e, address, length);
    // Reached when a non-blocking connect has started and the time-out is positive. An immediate
    // success, another failure or a time-out of 0.0 skips the wait and is reported as it is.
    if (e.timeout > 0.0 && result < 0 && errno == EINPROGRESS) {
        // A pending connect signals its end by making the descriptor writable, hence the wait for
        // writing. An interrupted wait returns EINTR and leaves the attempt running in the
        // background.
        Wait wait = wait_for_socket(e, true);
        if (wait == Wait::interrupted)
            return EINTR;
        *timed_out = wait == Wait::timed_out;
        // A second connect fetches the outcome: EISCONN means that the first one succeeded and is
        // turned into 0, and a failed attempt gives its errno. It also runs after an expired wait,
        // where it typically gives EALREADY.
        result = connect(e.fd, address, length);
        if (result < 0 && errno == EISCONN)
            result = 0;
    }
    // The value is read from errno before the scope takes the interpreter lock again, because
    // doing so could change errno.
    if (result < 0)
        result = errno;
    return result;
}

UmObject *sock_connect(UmObject *self, UmObject *arg) {
    UmSocketObject *s = as_socket(self);
    socklen_t length;
    if (!socket_address_from_argument(s, arg, &length))
        return nullptr;
    bool timed_out;
    int result = internal_connect(s, length, &timed_out);
    // Tested before the result: after an expired wait the second connect leaves an errno value as
    // well, and the script should get socket.timeout rather than that error.
    if (timed_out)
        return raise_timeout();
    if (result != 0) {
        // errno is set again for the errorhandler, which reads it, since the failure was carried
        // here as a plain number.
        errno = result;
        return s->errorhandler();
    }
    Um_RETURN_NONE;
}

UmObject *sock_connect_ex(UmObject *self, UmObject *arg) {
    UmSocketObject *s = as_socket(self);
    socklen_t length;
    if (!socket_address_from_argument(s, arg, &length))
        return nullptr;
    bool timed_out;
    // The time-out flag is not looked at: an expired wait comes back as the errno number of the
    // second connect. Errors in converting the address are still raised as exceptions.
    int result = internal_connect(s, length, &timed_out);
    // Scripts compare the number with the published errno values, so the host's number is
    // translated first.
    return UmInt_FromLong(UmOS_ErrnoToPlatform(result));
}

UmObject *sock_dup(UmObject *self, UmObject *) {
    UmSocketObject *s = as_socket(self);
    // The two descriptors share one open socket, so status flags such as the non-blocking mode are
    // common to both. Closing one leaves the other usable.
    int fd = dup(s->sock_fd);
    if (fd < 0)
        return s->errorhandler();
    return wrap_new_descriptor(s, fd);
}

UmObject *sock_fileno(UmObject *self, UmObject *) {
    return UmInt_FromLong(static_cast<long>(as_socket(self)->sock_fd));
}

// getpeername and getsockname: the address the host call gives.
template <int (*Call)(int, struct sockaddr *, socklen_t *)>
UmObject *sock_name(UmObject *self, UmObject *) {
    UmSocketObject *s = as_socket(self);
    socklen_t length;
    if (!socket_address_length(s, &length))
        return nullptr;
    struct sockaddr_storage address;
    memset(&address, 0, sizeof address);
    // The length holds the buffer's room on the way in and the address's real size on the way out;
    // address_object uses the latter to tell an unnamed Unix socket from a named one.
    int fd = s->sock_fd;
    int result = um_without_lock(
        [&] { return Call(fd, reinterpret_cast<struct sockaddr *>(&address), &length); });
    if (result < 0)
        return s->errorhandler();
    return address_object(reinterpret_cast<struct sockaddr *>(&address), length);
}

// Gives getpeername the plain signature that sock_name's template parameter asks for, however the
// host's headers declare it. The function below does the same for getsockname.
int host_getpeername(int fd, struct sockaddr *address, socklen_t *length) {
    return getpeername(fd, address, length);
}

int host_getsockname(int fd, struct sockaddr *address, socklen_t *length) {
    return getsockname(fd, address, length);
}

// The host's level and option for a published pair: true, or false with
// socket.error (ENOPROTOOPT).
bool option_to_host(UmSocketObject *s, int level, int option, int *host_level, int *host_option) {
    // Translates level and option together, because an option number has a meaning only within its
    // level. On failure the error is already set and the caller just returns.
    if (UmOS_SocketOptionToHost(level, option, host_level, host_option) < 0) {
        s->errorhandler();
        return false;
    }
    return true;
}

UmObject *sock_getsockopt(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    int level, option, buflen = 0;
    if (!UmArg_ParseTuple(args, "ii|i:getsockopt", &level, &option, &buflen))
        return nullptr;
    // 0 is the default and asks for an integer; 1 to 1024 asks for raw bytes. A negative size is
    // refused here, before it could be used as a buffer size.
    if (buflen != 0 && (buflen < 0 || buflen > 1024)) {
        UmErr_SetString(socket_error, "getsockopt buflen out of range");
        return nullptr;
    }
    int host_level, host_option;
    if (!option_to_host(s, level, option, &host_level, &host_option))
        return nullptr;
    // The integer form, for options that are a plain int. An option that is a structure, such as
    // SO_LINGER, needs the buffer form to be read whole.
    if (buflen == 0) {
        int value = 0;
        socklen_t size = sizeof value;
        if (getsockopt(s->sock_fd, host_level, host_option, &value, &size) < 0)
            return s->errorhandler();
        // A pending error is reported in the published numbering.
        if (level == UM_SOL_SOCKET && option == UM_SO_ERROR)
            value = UmOS_ErrnoToPlatform(value);
        return UmInt_FromLong(value);
    }
    UmOutputBuffer out(buflen);
    if (!out.ok())
        return nullptr;
    // The host replaces this with the number of bytes it wrote, and finish cuts the string to
    // that: a buffer of 100 for a 4-byte option gives a string of 4.
    socklen_t size = static_cast<socklen_t>(buflen);
    if (getsockopt(s->sock_fd, host_level, host_option, out.data(), &size) < 0)
        return s->errorhandler();
    return out.finish(static_cast<int>(size));
}

UmObject *sock_listen(UmObject *self, UmObject *arg) {
    UmSocketObject *s = as_socket(self);
    // -1 is also a possible argument, so it counts as a failure only with an error pending. A real
    // -1 goes on and is raised to 1.
    long backlog = UmInt_AsLong(arg);
    if (backlog == -1 && UmErr_Occurred())
        return nullptr;
    // The clamping is done on the long, before the cast to int below; a huge value would otherwise
    // be cut to its low bits and could become negative.
    if (backlog < 1)
        backlog = 1;
    if (backlog > INT_MAX)
        backlog = INT_MAX;
    int fd = s->sock_fd;
    int result = um_without_lock([&] { return listen(fd, static_cast<int>(backlog)); });
    if (result < 0)
        return s->errorhandler();
    Um_RETURN_NONE;
}

UmObject *sock_makefile(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    char *mode = const_cast<char *>("r");
    int bufsize = -1;
    if (!UmArg_ParseTuple(args, "|si:makefile", &mode, &bufsize))
        return nullptr;
    // The file object gets a descriptor of its own, so closing the file leaves the socket open and
    // closing the socket leaves the file usable.
    int fd = dup(s->sock_fd);
    if (fd < 0)
        return s->errorhandler();
    FILE *fp = fdopen(fd, mode);
    if (fp == nullptr) {
        // fdopen failed, for example on a bad mode, and so did not take over the descriptor, which
        // has to be closed here. errno is kept aside because close may change it.
        int saved = errno;
        close(fd);
        return raise_errno(saved);
    }
    // The stream is handed over together with fclose as its closing function. A buffer size of -1,
    // the default, is passed on to UmFile_SetBufSize like any other.
    UmObject *file = UmFile_FromFile(fp, const_cast<char *>("<socket>"), mode, fclose);
    if (file != nullptr)
        UmFile_SetBufSize(file, bufsize);
    return file;
}

// The host's flags for published ones: true, or false with socket.error.
bool flags_to_host(UmSocketObject *s, int flags, int *host_flags) {
    // The published flags need not have the host's numbers. The translated value is also what
    // wait_for_socket and call_waiting test for MSG_DONTWAIT, so it must be ready before the wait.
    if (UmOS_MessageFlagsToHost(flags, host_flags) < 0) {
        s->errorhandler();
        return false;
    }
    return true;
}

// Reads at most `size` bytes (the caller has refused a negative size): the
// str of what arrived, with the sender's address in *address when it is not
// null. Null with the error set.
UmObject *receive(UmSocketObject *s, int size, int flags, struct sockaddr_storage *address,
                  socklen_t *length) {
    // Shared by recv and recvfrom; a null `address` selects the plain receive. Flags and buffer
    // are settled first, so that an error there cannot lose data already taken from the socket.
    int host_flags;
    if (!flags_to_host(s, flags, &host_flags))
        return nullptr;
    // The bytes are received straight into the storage of the future string. It is allocated
    // before the interpreter lock is released, since making objects needs that lock.
    UmOutputBuffer buffer(size);
    if (!buffer.ok())
        return nullptr;
    // Preset to failure for the interrupted case, in which no receive is made and errno from the
    // wait is reported.
    ssize_t n = -1;
    Wait wait;
    Endpoint e(s);
    // The pointer is fetched in advance, so that nothing but raw memory is used while other
    // threads may run.
    char *data = buffer.data();
    {
        UmUnlockedScope unlocked;
        wait = wait_for_socket(e, false, host_flags);
        if (wait == Wait::go) {
            if (address == nullptr)
                n = io_recv(e, data, size, host_flags);
            else
                n = io_recvfrom(e, data, size, host_flags,
                                reinterpret_cast<struct sockaddr *>(address), length);
        }
    }
    if (wait == Wait::timed_out)
        return raise_timeout();
    if (n < 0)
        return s->errorhandler();
    // With MSG_TRUNC the host reports a datagram's full length, of which
    // only `size` bytes were stored.
    if (n > size)
        n = size;
    return buffer.finish(static_cast<int>(n));
}

UmObject *sock_recv(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    int size, flags = 0;
    if (!UmArg_ParseTuple(args, "i|i:recv", &size, &flags))
        return nullptr;
    // Refused here because receive passes the size on as a buffer size and as an unsigned count
    // for the host. Zero is allowed.
    if (size < 0) {
        UmErr_SetString(UmExc_ValueError, "negative buffersize in recv");
        return nullptr;
    }
    return receive(s, size, flags, nullptr, nullptr);
}

UmObject *sock_recvfrom(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    int size, flags = 0;
    if (!UmArg_ParseTuple(args, "i|i:recvfrom", &size, &flags))
        return nullptr;
    if (size < 0) {
        UmErr_SetString(UmExc_ValueError, "negative buffersize in recvfrom");
        return nullptr;
    }
    socklen_t length;
    // Done before receiving: with an unsupported family the error comes while the datagram is
    // still in the queue.
    if (!socket_address_length(s, &length))
        return nullptr;
    struct sockaddr_storage address;
    memset(&address, 0, sizeof address);
    UmRef data(receive(s, size, flags, &address, &length));
    if (!data)
        return nullptr;
    // The host may report no sender address, as on a connected stream; the length is then 0 and
    // the second item of the result is None.
    UmRef addr(address_object(reinterpret_cast<struct sockaddr *>(&address), length));
    if (!addr)
        return nullptr;
    return Um_BuildValue("OO", data.get(), addr.get());
}

UmObject *sock_send(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    const char *data;
    int length, flags = 0, host_flags;
    if (!UmArg_ParseTuple(args, "s#|i:send", &data, &length, &flags))
        return nullptr;
    if (!flags_to_host(s, flags, &host_flags))
        return nullptr;
    ssize_t n = -1;
    Wait wait;
    // The data pointer refers to the argument's own storage. `args` keeps that object alive for
    // the length of the call, so it stays valid while the interpreter lock is released.
    Endpoint e(s);
    {
        UmUnlockedScope unlocked;
        wait = wait_for_socket(e, true, host_flags);
        if (wait == Wait::go)
            n = io_send(e, data, length, host_flags);
    }
    if (wait == Wait::timed_out)
        return raise_timeout();
    if (n < 0)
        return s->errorhandler();
    // The count may be smaller than the data's length. Sending the remainder is left to the
    // script; sendall does it by itself.
    return UmInt_FromLong(static_cast<long>(n));
}

UmObject *sock_sendall(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    const char *data;
    int length, flags = 0, host_flags;
    if (!UmArg_ParseTuple(args, "s#|i:sendall", &data, &length, &flags))
        return nullptr;
    if (!flags_to_host(s, flags, &host_flags))
        return nullptr;
    ssize_t n = 0;
    Wait wait = Wait::go;
    Endpoint e(s);
    {
        UmUnlockedScope unlocked;
        // The body runs at least once, so empty data still makes one send and a broken socket is
        // reported. The interpreter lock stays released over all rounds.
        do {
            // Each round waits anew, so the time-out limits the pause before each piece and not
            // the whole transfer: ten pieces with a time-out of 2 seconds may take nearly 20.
            wait = wait_for_socket(e, true, host_flags);
            if (wait != Wait::go) {
                // Marks an interrupted wait as a failure. Without it, `n` would still hold the
                // count of the previous round and the call would seem to have succeeded.
                n = -1;
                break;
            }
            n = io_send(e, data, length, host_flags);
            if (n < 0)
                break;
            // Moves on by what the host took: of 100000 bytes with 65536 accepted, 34464 are left
            // for the next round. After a failure this count is not reported, so the script cannot
            // tell how much was sent.
            data += n;
            length -= static_cast<int>(n);
        } while (length > 0);
    }
    if (wait == Wait::timed_out)
        return raise_timeout();
    if (n < 0)
        return s->errorhandler();
    Um_RETURN_NONE;
}

UmObject *sock_sendto(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    const char *data;
    int length, flags = 0, host_flags;
    UmObject *address_arg;
    // Two forms are accepted, (data, address) and (data, flags, address). The shorter one is tried
    // first, and its error is cleared before the second try, so a wrong call shows the message of
    // the longer form.
    if (!UmArg_ParseTuple(args, "s#O:sendto", &data, &length, &address_arg)) {
        UmErr_Clear();
        if (!UmArg_ParseTuple(args, "s#iO:sendto", &data, &length, &flags, &address_arg))
            return nullptr;
    }
    if (!flags_to_host(s, flags, &host_flags))
        return nullptr;
    socklen_t address_length;
    if (!socket_address_from_argument(s, address_arg, &address_length))
        return nullptr;
    ssize_t n = -1;
    Wait wait;
    // Endpoint and address are read after the conversion above, which may release the interpreter
    // lock for a host lookup; a close or a new time-out made meanwhile is taken into account.
    Endpoint e(s);
    auto address = s->sock_addr;
    {
        UmUnlockedScope unlocked;
        wait = wait_for_socket(e, true, host_flags);
        if (wait == Wait::go)
            n = io_sendto(e, data, length, host_flags,
                          reinterpret_cast<struct sockaddr *>(&address), address_length);
    }
    if (wait == Wait::timed_out)
        return raise_timeout();
    if (n < 0)
        return s->errorhandler();
    return UmInt_FromLong(static_cast<long>(n));
}

UmObject *sock_setblocking(UmObject *self, UmObject *arg) {
    UmSocketObject *s = as_socket(self);
    long block = UmInt_AsLong(arg);
    if (block == -1 && UmErr_Occurred())
        return nullptr;
    // The flag is stored as a time-out: -1.0 for blocking, 0.0 for non-blocking. The value and the
    // descriptor's mode have to change together, since call_waiting looks at both.
    s->sock_timeout = block ? -1.0 : 0.0;
    set_nonblocking(s, !block);
    Um_RETURN_NONE;
}

// A time-out argument: None is -1.0, else a number of seconds, 0 or more.
// Returns false with the error set.
bool parse_timeout(UmObject *arg, double *timeout) {
    if (arg == Um_None) {
        *timeout = -1.0;
        return true;
    }
    // A conversion that fails returns a negative value with its own error set, and that error is
    // kept. ValueError is raised just for real numbers that are out of range, such as -2.0.
    double value = UmFloat_AsDouble(arg);
    // NaN is no number of seconds to wait.
    if (value < 0.0 || value != value) {
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_ValueError, "Timeout value out of range");
        return false;
    }
    *timeout = value;
    return true;
}

UmObject *timeout_object(double timeout) {
    // The inverse of parse_timeout: the stored -1.0 becomes None again, while 0.0 is returned as a
    // number.
    if (timeout < 0.0)
        Um_RETURN_NONE;
    return UmFloat_FromDouble(timeout);
}

UmObject *sock_settimeout(UmObject *self, UmObject *arg) {
    UmSocketObject *s = as_socket(self);
    double timeout;
    if (!parse_timeout(arg, &timeout))
        return nullptr;
    s->sock_timeout = timeout;
    // Both 0.0 and positive values make the descriptor non-blocking. With a positive one,
    // wait_for_socket does the waiting, and the call that follows must not block if the readiness
    // was lost in between.
    set_nonblocking(s, timeout >= 0.0);
    Um_RETURN_NONE;
}

UmObject *sock_gettimeout(UmObject *self, UmObject *) {
    return timeout_object(as_socket(self)->sock_timeout);
}

UmObject *sock_setsockopt(UmObject *self, UmObject *args) {
    UmSocketObject *s = as_socket(self);
    int level, option, flag;
    const char *value;
    int length;
    // The integer form is tried first, and its bytes are passed as they lie in `flag`. Anything
    // else must be a string, which is handed over unchanged, for example a packed structure for
    // SO_LINGER.
    if (UmArg_ParseTuple(args, "iii:setsockopt", &level, &option, &flag)) {
        value = reinterpret_cast<const char *>(&flag);
        length = sizeof flag;
    } else {
        // The failed first try leaves an error set, which has to go before the arguments are
        // parsed again.
        UmErr_Clear();
        if (!UmArg_ParseTuple(args, "iis#:setsockopt", &level, &option, &value, &length))
            return nullptr;
    }
    int host_level, host_option;
    if (!option_to_host(s, level, option, &host_level, &host_option))
        return nullptr;
    if (setsockopt(s->sock_fd, host_level, host_option, value, static_cast<socklen_t>(length)) < 0)
        return s->errorhandler();
    Um_RETURN_NONE;
}

UmObject *sock_shutdown(UmObject *self, UmObject *arg) {
    UmSocketObject *s = as_socket(self);
    long how = UmInt_AsLong(arg);
    if (how == -1 && UmErr_Occurred())
        return nullptr;
    // SHUT_RD, SHUT_WR and SHUT_RDWR are numbered alike; the host refuses
    // any other value.
    int fd = s->sock_fd;
    // A plain cast could turn a wrong value into a right one: 4294967296 would become 0, which is
    // SHUT_RD. Values outside the int range become -1 instead, which the host refuses.
    int host_how = how < INT_MIN || how > INT_MAX ? -1 : static_cast<int>(how);
    int result = um_without_lock([&] { return shutdown(fd, host_how); });
    if (result < 0)
        return s->errorhandler();
    Um_RETURN_NONE;
}

// Casts functions of differing signatures to the one pointer type of the table. The compiler can
// then no longer check them, so the METH_ flag in each row has to match how the function reads its
// arguments.
#define SOCK_METHOD(f) UmCFunction_CAST(f)

// METH_O passes the single argument itself, METH_NOARGS passes none, and METH_VARARGS passes a
// tuple for the function to parse. So connect takes one address tuple and not host and port apart.
// The row of nulls ends the table.
UmMethodDef sock_methods[] = {
    {"accept", SOCK_METHOD(sock_accept), METH_NOARGS,
     "accept() -> (socket object, address info)\n\n"
     "Wait for an incoming connection.  Return a new socket representing the\n"
     "connection, and the address of the client.  For IP sockets, the address\n"
     "info is a pair (hostaddr, port)."},
    {"bind", SOCK_METHOD(sock_bind), METH_O,
     "bind(address)\n\n"
     "Bind the socket to a local address.  For IP sockets, the address is a\n"
     "pair (host, port); the host must refer to the local host. For raw packet\n"
     "sockets the address is a tuple (ifname, proto [,pkttype [,hatype]])"},
    {"close", SOCK_METHOD(sock_close), METH_NOARGS,
     "close()\n\nClose the socket.  It cannot be used after this call."},
    {"connect", SOCK_METHOD(sock_connect), METH_O,
     "connect(address)\n\n"
     "Connect the socket to a remote address.  For IP sockets, the address\n"
     "is a pair (host, port)."},
    {"connect_ex", SOCK_METHOD(sock_connect_ex), METH_O,
     "connect_ex(address) -> errno\n\n"
     "This is like connect(address), but returns an error code (the errno value)\n"
     "instead of raising an exception when an error occurs."},
    {"dup", SOCK_METHOD(sock_dup), METH_NOARGS,
     "dup() -> socket object\n\nReturn a new socket object connected to the same system resource."},
    {"fileno", SOCK_METHOD(sock_fileno), METH_NOARGS,
     "fileno() -> integer\n\nReturn the integer file descriptor of the socket."},
    {"getpeername", SOCK_METHOD(sock_name<host_getpeername>), METH_NOARGS,
     "getpeername() -> address info\n\n"
     "Return the address of the remote endpoint.  For IP sockets, the address\n"
     "info is a pair (hostaddr, port)."},
    {"getsockname", SOCK_METHOD(sock_name<host_getsockname>), METH_NOARGS,
     "getsockname() -> address info\n\n"
     "Return the address of the local endpoint.  For IP sockets, the address\n"
     "info is a pair (hostaddr, port)."},
    {"getsockopt", SOCK_METHOD(sock_getsockopt), METH_VARARGS,
     "getsockopt(level, option[, buffersize]) -> value\n\n"
     "Get a socket option.  See the Unix manual for level and option.\n"
     "If a nonzero buffersize argument is given, the return value is a\n"
     "string of that length; otherwise it is an integer."},
    {"listen", SOCK_METHOD(sock_listen), METH_O,
     "listen(backlog)\n\n"
     "Enable a server to accept connections.  The backlog argument must be at\n"
     "least 1; it specifies the number of unaccepted connection that the system\n"
     "will allow before refusing new connections."},
    {"makefile", SOCK_METHOD(sock_makefile), METH_VARARGS,
     "makefile([mode[, buffersize]]) -> file object\n\n"
     "Return a regular file object corresponding to the socket.\n"
     "The mode and buffersize arguments are as for the built-in open() function."},
    {"recv", SOCK_METHOD(sock_recv), METH_VARARGS,
     "recv(buffersize[, flags]) -> data\n\n"
     "Receive up to buffersize bytes from the socket.  For the optional flags\n"
     "argument, see the Unix manual.  When no data is available, block until\n"
     "at least one byte is available or until the remote end is closed.  When\n"
     "the remote end is closed and all data is read, return the empty string."},
    {"recvfrom", SOCK_METHOD(sock_recvfrom), METH_VARARGS,
     "recvfrom(buffersize[, flags]) -> (data, address info)\n\n"
     "Like recv(buffersize, flags) but also return the sender's address info."},
    {"send", SOCK_METHOD(sock_send), METH_VARARGS,
     "send(data[, flags]) -> count\n\n"
     "Send a data string to the socket.  For the optional flags\n"
     "argument, see the Unix manual.  Return the number of bytes\n"
     "sent; this may be less than len(data) if the network is busy."},
    {"sendall", SOCK_METHOD(sock_sendall), METH_VARARGS,
     "sendall(data[, flags])\n\n"
     "Send a data string to the socket.  For the optional flags\n"
     "argument, see the Unix manual.  This calls send() repeatedly\n"
     "until all data is sent.  If an error occurs, it's impossible\n"
     "to tell how much data has been sent."},
    {"sendto", SOCK_METHOD(sock_sendto), METH_VARARGS,
     "sendto(data[, flags], address) -> count\n\n"
     "Like send(data, flags) but allows specifying the destination address.\n"
     "For IP sockets, the address is a pair (hostaddr, port)."},
    {"setblocking", SOCK_METHOD(sock_setblocking), METH_O,
     "setblocking(flag)\n\n"
     "Set the socket to blocking (flag is true) or non-blocking (false).\n"
     "setblocking(True) is equivalent to settimeout(None);\n"
     "setblocking(False) is equivalent to settimeout(0.0)."},
    {"settimeout", SOCK_METHOD(sock_settimeout), METH_O,
     "settimeout(timeout)\n\n"
     "Set a timeout on socket operations.  'timeout' can be a float,\n"
     "giving in seconds, or None.  Setting a timeout of None disables\n"
     "the timeout feature and is equivalent to setblocking(1).\n"
     "Setting a timeout of zero is the same as setblocking(0)."},
    {"gettimeout", SOCK_METHOD(sock_gettimeout), METH_NOARGS,
     "gettimeout() -> timeout\n\n"
     "Returns the timeout in floating seconds associated with socket \n"
     "operations. A timeout of None indicates that timeouts on socket \n"
     "operations are disabled."},
    {"setsockopt", SOCK_METHOD(sock_setsockopt), METH_VARARGS,
     "setsockopt(level, option, value)\n\n"
     "Set a socket option.  See the Unix manual for level and option.\n"
     "The value argument can either be an integer or a string."},
    {"shutdown", SOCK_METHOD(sock_shutdown), METH_O,
     "shutdown(flag)\n\n"
     "Shut down the reading side of the socket (flag == SHUT_RD), the writing side\n"
     "of the socket (flag == SHUT_WR), or both ends (flag == SHUT_RDWR)."},
    {nullptr, nullptr, 0, nullptr},
};

// The text shown for the type. The defaults it names are those set in sock_init, so the two have
// to be changed together.
const char sock_doc[] =
    "socket([family[, type[, proto]]]) -> socket object\n"
    "\n"
    "Open a socket of the given type.  The family argument specifies the\n"
    "address family; it defaults to AF_INET.  The type argument specifies\n"
    "whether this is a stream (SOCK_STREAM, this is the default)\n"
    "or datagram (SOCK_DGRAM) socket.  The protocol argument defaults to 0,\n"
    "specifying the default protocol.  Keyword arguments are accepted.\n"
    "\n"
    "A socket object represents one endpoint of a network connection.\n"
    "\n"
    "Methods of socket objects (keyword arguments not allowed):\n"
    "\n"
    "accept() -- accept a connection, returning new socket and client address\n"
    "bind(addr) -- bind the socket to a local address\n"
    "close() -- close the socket\n"
    "connect(addr) -- connect the socket to a remote address\n"
    "connect_ex(addr) -- connect, return an error code instead of an exception\n"
    "dup() -- return a new socket object identical to the current one [*]\n"
    "fileno() -- return underlying file descriptor\n"
    "getpeername() -- return remote address [*]\n"
    "getsockname() -- return local address\n"
    "getsockopt(level, optname[, buflen]) -- get socket options\n"
    "gettimeout() -- return timeout or None\n"
    "listen(n) -- start listening for incoming connections\n"
    "makefile([mode, [bufsize]]) -- return a file object for the socket [*]\n"
    "recv(buflen[, flags]) -- receive data\n"
    "recvfrom(buflen[, flags]) -- receive data and sender's address\n"
    "sendall(data[, flags]) -- send all data\n"
    "send(data[, flags]) -- send data, may not send all of it\n"
    "sendto(data[, flags], addr) -- send data to a given address\n"
    "setblocking(0 | 1) -- set or clear the blocking I/O flag\n"
    "setsockopt(level, optname, value) -- set socket options\n"
    "settimeout(None | float) -- set or clear the timeout\n"
    "shutdown(how) -- shut down traffic in one or both directions\n"
    "\n"
    " [*] not available on all platforms!";

// The methods are found through tp_methods and the generic attribute lookup. UM_TPFLAGS_BASETYPE
// permits subclasses, which is why sock_new allocates through the type it is given and
// sock_dealloc frees through the object's own type.
UmTypeObject sock_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_socket.socket",
    .tp_basicsize = sizeof(UmSocketObject),
    .tp_itemsize = 0,
    .tp_dealloc = sock_dealloc,
    .tp_repr = sock_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = sock_doc,
    .tp_methods = sock_methods,
    .tp_init = sock_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = sock_new,
    .tp_free = UmObject_Free,
};

// ---------------------------------------------------------------------------
// Module functions: host, service and protocol lookups

UmObject *socket_gethostname(UmObject *, UmObject *args) {
    // Registered with METH_VARARGS, so the empty format is what refuses extra arguments.
    if (!UmArg_ParseTuple(args, ":gethostname"))
        return nullptr;
    char buf[1024];
    // One byte is held back and set to NUL below, because a host name that is cut to fit need not
    // be terminated.
    int result = um_without_lock([&] { return gethostname(buf, sizeof buf - 1); });
    if (result < 0)
        return raise_socket_error();
    buf[sizeof buf - 1] = '\0';
    return UmString_FromString(buf);
}

UmObject *socket_gethostbyname(UmObject *, UmObject *args) {
    char *name;
    if (!UmArg_ParseTuple(args, "s:gethostbyname", &name))
        return nullptr;
    struct sockaddr_in address;
    if (host_to_ipv4_address(name, &address, AF_INET) < 0)
        return nullptr;
    char text[UM_NI_MAXHOST];
    int code = ipv4_text(&address, text);
    if (code != 0)
        return raise_address_info_error(code);
    return UmString_FromString(text);
}

// A host entry as (name, aliases, addresses), read while the resolver lock
// protects it. A null entry is socket.herror (h_errno, "host not found").
UmObject *host_entry_to_tuple(struct hostent *h, int family) {
    // Has to run while the caller's ResolverScope is alive, since `h` and the strings it points at
    // are static storage of the resolver.
    if (h == nullptr) {
        UmObject *value = Um_BuildValue("(is)", h_errno, "host not found");
        if (value != nullptr) {
            UmErr_SetObject(socket_herror, value);
            Um_DECREF(value);
        }
        return nullptr;
    }
    // Checked before anything is built, because the address bytes can be read correctly only when
    // their family is known.
    if (h->h_addrtype != family) {
        UmErr_SetString(socket_error, UmOS_StrError(UM_EAFNOSUPPORT));
        return nullptr;
    }
    // Both lists are owned by references, so each early return below frees what has been collected
    // so far.
    UmRef aliases(UmList_New(0));
    UmRef addresses(UmList_New(0));
    if (!aliases || !addresses)
        return nullptr;
    for (char **alias = h->h_aliases; alias != nullptr && *alias != nullptr; alias++) {
        UmRef text(UmString_FromString(*alias));
        if (!text || UmList_Append(aliases.get(), text.get()) < 0)
            return nullptr;
    }
    for (char **a = h->h_addr_list; *a != nullptr; a++) {
        // The copy below takes 4 bytes, so an entry with another address size is refused first.
        if (h->h_addrtype != AF_INET || h->h_length != 4) {
            UmErr_SetString(socket_error, "unsupported address family");
            return nullptr;
        }
        // The raw address is wrapped in a socket address so that ipv4_text can format it. That
        // does not call the resolver, so the entry being walked is not overwritten.
        struct sockaddr_in in = {};
        in.sin_family = AF_INET;
        memcpy(&in.sin_addr, *a, 4);
        char text[UM_NI_MAXHOST];
        int code = ipv4_text(&in, text);
        if (code != 0)
            return raise_address_info_error(code);
        UmRef item(UmString_FromString(text));
        if (!item || UmList_Append(addresses.get(), item.get()) < 0)
            return nullptr;
    }
    return Um_BuildValue("sOO", h->h_name, aliases.get(), addresses.get());
}

UmObject *socket_gethostbyname_ex(UmObject *, UmObject *args) {
    char *name;
    if (!UmArg_ParseTuple(args, "s:gethostbyname_ex", &name))
        return nullptr;
    struct sockaddr_in address;
    // The address itself is not used further; this step makes an unknown name fail with
    // socket.gaierror before the second lookup. It must come before the ResolverScope, because it
    // may take the resolver lock itself.
    if (host_to_ipv4_address(name, &address, AF_INET) < 0)
        return nullptr;
    ResolverScope resolver;
    // The entry is static, so the scope stays alive until the conversion in the return statement
    // is finished.
    struct hostent *h = resolver.unlocked([&] { return gethostbyname(name); });
    return host_entry_to_tuple(h, AF_INET);
}

UmObject *socket_gethostbyaddr(UmObject *, UmObject *args) {
    char *name;
    if (!UmArg_ParseTuple(args, "s:gethostbyaddr", &name))
        return nullptr;
    struct sockaddr_in address;
    // The argument may be a name or a dotted address; either way it is reduced to an address, and
    // the reverse lookup is made from that.
    if (host_to_ipv4_address(name, &address, AF_UNSPEC) < 0)
        return nullptr;
    if (address.sin_family != AF_INET) {
        UmErr_SetString(socket_error, "unsupported address family");
        return nullptr;
    }
    ResolverScope resolver;
    // The lambda reads `address`, a local variable, so it needs no interpreter lock. The 4 is the
    // size of an IPv4 address in bytes.
    struct hostent *h =
        resolver.unlocked([&] { return gethostbyaddr(&address.sin_addr, 4, AF_INET); });
    return host_entry_to_tuple(h, AF_INET);
}

// Looks up the services or protocols database with the interpreter lock
// released. The entry is static storage, so `read` copies what is needed
// from it before another thread can run. False, with socket.error
// `not_found`, when there is no entry.
template <typename Lookup, typename Read>
bool database_lookup(Lookup lookup, Read read, const char *not_found) {
    // `read` runs inside the call, with the interpreter lock released. It must therefore copy into
    // plain local variables and may not create or touch script objects.
    bool found = um_without_lock([&] {
        auto *entry = lookup();
        if (entry == nullptr)
            return false;
        read(*entry);
        return true;
    });
    // The error is set after the interpreter lock is held again, and not inside the lambda.
    if (!found)
        UmErr_SetString(socket_error, not_found);
    return found;
}

UmObject *socket_getservbyname(UmObject *, UmObject *args) {
    char *name, *proto = nullptr;
    // Without a protocol name `proto` stays null, which lets an entry of any protocol match.
    if (!UmArg_ParseTuple(args, "s|s:getservbyname", &name, &proto))
        return nullptr;
    int port = 0;
    // The database gives the port in network order inside an int; it is cut to 16 bits and
    // swapped, so that scripts get 80 for "http".
    if (!database_lookup([&] { return getservbyname(name, proto); },
                         [&](const servent &e) { port = ntohs(static_cast<uint16_t>(e.s_port)); },
                         "service/proto not found"))
        return nullptr;
    return UmInt_FromLong(port);
}

UmObject *socket_getservbyport(UmObject *, UmObject *args) {
    unsigned short port;
    char *proto = nullptr;
    if (!UmArg_ParseTuple(args, "H|s:getservbyport", &port, &proto))
        return nullptr;
    // A local copy, since the name in the entry may be overwritten by the next lookup. Names of
    // 256 bytes or more are cut to fit.
    char name[256];
    // The script's port is in host order and the database is searched in network order, hence the
    // swap.
    if (!database_lookup([&] { return getservbyport(htons(port), proto); },
                         [&](const servent &e) {
                             snprintf(name, sizeof name, "%s", e.s_name != nullptr ? e.s_name : "");
                         },
                         "port/proto not found"))
        return nullptr;
    return UmString_FromString(name);
}

UmObject *socket_getprotobyname(UmObject *, UmObject *args) {
    char *name;
    if (!UmArg_ParseTuple(args, "s:getprotobyname", &name))
        return nullptr;
    int number = 0;
    // The protocol number is a plain int in host order, so it needs no swap, unlike a port.
    if (!database_lookup([&] { return getprotobyname(name); },
                         [&](const protoent &e) { number = e.p_proto; }, "protocol not found"))
        return nullptr;
    return UmInt_FromLong(number);
}

// ---------------------------------------------------------------------------
// Module functions: sockets over descriptors

UmObject *socket_fromfd(UmObject *, UmObject *args) {
    int fd, family, type, proto = 0;
    if (!UmArg_ParseTuple(args, "iii|i:fromfd", &fd, &family, &type, &proto))
        return nullptr;
    // The socket object works on a duplicate, so the script still owns the descriptor it passed in
    // and has to close that one itself.
    int newfd = dup(fd);
    if (newfd < 0)
        return raise_socket_error();
    // Family and type are taken on trust and not compared with the descriptor; wrong values show
    // up later, when addresses are converted.
    UmSocketObject *s = socket_object_new(newfd, family, type, proto);
    if (s == nullptr)
        close(newfd);
    return reinterpret_cast<UmObject *>(s);
}

UmObject *socket_socketpair(UmObject *, UmObject *args) {
    int family = UM_AF_UNIX, type = UM_SOCK_STREAM, proto = 0;
    if (!UmArg_ParseTuple(args, "|iii:socketpair", &family, &type, &proto))
        return nullptr;
    // The same two-step translation as in sock_init: an unknown family makes the type -1 too, and
    // one test covers both.
    int host_family = UmOS_SocketFamilyToHost(family);
    int host_type = host_family < 0 ? -1 : UmOS_SocketTypeToHost(type);
    if (host_type < 0)
        return raise_socket_error();
    int pair[2];
    if (socketpair(host_family, host_type, proto, pair) < 0)
        return raise_socket_error();
    UmRef first(reinterpret_cast<UmObject *>(socket_object_new(pair[0], family, type, proto)));
    // Neither descriptor has an owner yet, so both are closed by hand.
    if (!first) {
        close(pair[0]);
        close(pair[1]);
        return nullptr;
    }
    UmRef second(reinterpret_cast<UmObject *>(socket_object_new(pair[1], family, type, proto)));
    // Here just the second one is closed: the first already belongs to its socket object, which
    // closes it when the reference goes away. Closing it here too would close it twice.
    if (!second) {
        close(pair[1]);
        return nullptr;
    }
    return Um_BuildValue("OO", first.get(), second.get());
}

// ---------------------------------------------------------------------------
// Module functions: byte order and address text

UmObject *socket_ntohs(UmObject *, UmObject *args) {
    int x;
    if (!UmArg_ParseTuple(args, "i:ntohs", &x))
        return nullptr;
    // Bits above the lowest 16 are dropped without an error. On a little-endian host 80 (0x0050)
    // becomes 20480 (0x5000); on a big-endian one the value stays the same.
    return UmInt_FromLong(ntohs(static_cast<uint16_t>(x & 0xffff)));
}

UmObject *socket_htons(UmObject *, UmObject *args) {
    int x;
    if (!UmArg_ParseTuple(args, "i:htons", &x))
        return nullptr;
    return UmInt_FromLong(htons(static_cast<uint16_t>(x & 0xffff)));
}

// ntohl and htonl: an int or long, swapped as 32 bits and read back as a
// signed int.
template <uint32_t (*Swap)(uint32_t)>
UmObject *long_byte_order(UmObject *arg) {
    unsigned long x;
    if (UmInt_Check(arg)) {
        // A negative int is allowed and taken by its low 32 bits: -1 becomes 0xffffffff and comes
        // back as -1.
        x = static_cast<unsigned long>(UmInt_AS_LONG(arg));
    } else if (UmLong_Check(arg)) {
        x = UmLong_AsUnsignedLong(arg);
        // The largest unsigned long is also a legal result, so it counts as a failure only when an
        // error is pending.
        if (x == static_cast<unsigned long>(-1) && UmErr_Occurred())
            return nullptr;
    } else {
        return UmErr_Format(UmExc_TypeError, "expected int/long, %s found", arg->ob_type->tp_name);
    }
    // Goes through int32_t, so results with the top bit set are negative: htonl(128) on a
    // little-endian host is 0x80000000 and returns -2147483648. Bits above the lowest 32 of the
    // argument are ignored.
    return UmInt_FromLong(static_cast<int32_t>(Swap(static_cast<uint32_t>(x))));
}

// ntohl and htonl may be macros, which cannot be template arguments; these two functions can.
uint32_t swap_ntohl(uint32_t x) { return ntohl(x); }
uint32_t swap_htonl(uint32_t x) { return htonl(x); }

UmObject *socket_ntohl(UmObject *, UmObject *arg) { return long_byte_order<swap_ntohl>(arg); }
UmObject *socket_htonl(UmObject *, UmObject *arg) { return long_byte_order<swap_htonl>(arg); }

UmObject *socket_inet_aton(UmObject *, UmObject *args) {
    char *text;
    if (!UmArg_ParseTuple(args, "s:inet_aton", &text))
        return nullptr;
    struct in_addr address;
    if (inet_aton(text, &address) == 0) {
        UmErr_SetString(socket_error, "illegal IP address string passed to inet_aton");
        return nullptr;
    }
    return UmString_FromStringAndSize(reinterpret_cast<char *>(&address), sizeof address);
}

UmObject *socket_inet_ntoa(UmObject *, UmObject *args) {
    char *packed;
    int length;
    if (!UmArg_ParseTuple(args, "s#:inet_ntoa", &packed, &length))
        return nullptr;
    if (length != 4) {
        UmErr_SetString(socket_error, "packed IP wrong length for inet_ntoa");
        return nullptr;
    }
    struct in_addr address;
    // Copied because a string's bytes need not be aligned for an in_addr.
    memcpy(&address, packed, 4);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return UmString_FromString(text);
}

UmObject *socket_inet_pton(UmObject *, UmObject *args) {
    int family;
    char *text;
    if (!UmArg_ParseTuple(args, "is:inet_pton", &family, &text))
        return nullptr;
    // Refused by its own message before the translation, so the answer does not depend on whether
    // the host supports IPv6.
    if (family == UM_AF_INET6) {
        UmErr_SetString(socket_error, "can't use AF_INET6, IPv6 is disabled");
        return nullptr;
    }
    int host_family = UmOS_SocketFamilyToHost(family);
    if (host_family < 0)
        return raise_socket_error();
    // Room for the largest address any family the host knows writes.
    unsigned char packed[16];
    // The host call has three outcomes: negative for a family it does not handle (reason in
    // errno), 0 for text that is no address of that family, and 1 for success.
    int result = inet_pton(host_family, text, packed);
    if (result < 0)
        return raise_socket_error();
    if (result == 0) {
        UmErr_SetString(socket_error, "illegal IP address string passed to inet_pton");
        return nullptr;
    }
    // Only IPv4 results have a known length here. A family that the host could parse but that is
    // not AF_INET ends in the error below.
    if (family == UM_AF_INET)
        return UmString_FromStringAndSize(reinterpret_cast<char *>(packed), 4);
    UmErr_SetString(socket_error, "unknown address family");
    return nullptr;
}

UmObject *socket_inet_ntop(UmObject *, UmObject *args) {
    int family;
    char *packed;
    int length;
    if (!UmArg_ParseTuple(args, "is#:inet_ntop", &family, &packed, &length))
        return nullptr;
    // Both checks raise ValueError, where inet_pton raises socket.error. The published family
    // number is compared, and the host's AF_INET is used for the call.
    if (family != UM_AF_INET)
        return UmErr_Format(UmExc_ValueError, "unknown address family %d", family);
    if (length != 4) {
        UmErr_SetString(UmExc_ValueError, "invalid length of packed IP address string");
        return nullptr;
    }
    char text[INET_ADDRSTRLEN + 1];
    if (inet_ntop(AF_INET, packed, text, sizeof text) == nullptr)
        return raise_socket_error();
    return UmString_FromString(text);
}

// ---------------------------------------------------------------------------
// Module functions: address information

UmObject *socket_getaddrinfo(UmObject *, UmObject *args) {
    UmObject *host_arg, *port_arg;
    int family = 0, socktype = 0, protocol = 0, flags = 0;
    if (!UmArg_ParseTuple(args, "OO|iiii:getaddrinfo", &host_arg, &port_arg, &family, &socktype,
                          &protocol, &flags))
        return nullptr;
    // Keeps the encoded host name alive: `host` points into this string, so it must last until the
    // lookup has returned.
    UmRef encoded;
    const char *host = nullptr;
    if (host_arg == Um_None) {
        host = nullptr;
    } else if (UmUnicode_Check(host_arg)) {
        encoded = UmRef(UmObject_CallMethod(host_arg, const_cast<char *>("encode"),
                                            const_cast<char *>("s"), "idna"));
        if (!encoded)
            return nullptr;
        host = UmString_AsString(encoded.get());
        if (host == nullptr)
            return nullptr;
    } else if (UmString_Check(host_arg)) {
        host = UmString_AS_STRING(host_arg);
    } else {
        UmErr_SetString(UmExc_TypeError, "getaddrinfo() argument 1 must be string or None");
        return nullptr;
    }
    char number[30];
    const char *port = nullptr;
    if (UmInt_Check(port_arg)) {
        // An integer port becomes decimal text, because the lookup takes services as text; 30
        // bytes hold any 64-bit long. A negative number gives text with a minus sign, which the
        // lookup treats as a service name.
        UmOS_snprintf(number, sizeof number, "%ld", UmInt_AS_LONG(port_arg));
        port = number;
    } else if (UmString_Check(port_arg)) {
        port = UmString_AS_STRING(port_arg);
    } else if (port_arg != Um_None) {
        UmErr_SetString(socket_error, "Int or String expected");
        return nullptr;
    }
    // The fields the script cannot set stay zero, as the lookup refuses hints whose length, name,
    // address or next pointer is filled in.
    UmAddrInfo hints = {};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    AddrinfoOwner result;
    // With host and port both None the lookup answers EAI_NONAME, so that case needs no check
    // here.
    int code = locked_addrinfo(host, port, &hints, &result.first);
    if (code != 0)
        return raise_address_info_error(code);
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    // The records are converted in chain order, which is the order of the resolver. The owner
    // frees the whole chain afterwards, also on the early returns inside the loop.
    for (UmAddrInfo *r = result.first; r != nullptr; r = r->ai_next) {
        UmRef address(address_object(r->ai_addr, static_cast<socklen_t>(r->ai_addrlen)));
        if (!address)
            return nullptr;
        // A missing canonical name becomes an empty string. With AI_CANONNAME the lookup sets it
        // on the first record, so later items have it empty.
        UmRef item(Um_BuildValue("iiisO", r->ai_family, r->ai_socktype, r->ai_protocol,
                                 r->ai_canonname != nullptr ? r->ai_canonname : "",
                                 address.get()));
        if (!item || UmList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    return list.release();
}

UmObject *socket_getnameinfo(UmObject *, UmObject *args) {
    UmObject *sa;
    int flags;
    if (!UmArg_ParseTuple(args, "Oi:getnameinfo", &sa, &flags))
        return nullptr;
    if (!UmTuple_Check(sa)) {
        UmErr_SetString(UmExc_TypeError, "getnameinfo() argument 1 must be a tuple");
        return nullptr;
    }
    char *host;
    int port, flowinfo = 0, scope_id = 0;
    // Accepts two to four items; the last two are parsed and not used further.
    if (!UmArg_ParseTuple(sa, "si|ii", &host, &port, &flowinfo, &scope_id))
        return nullptr;
    char service[UM_NI_MAXSERV];
    // The port is turned into text for the lookup. The same buffer later receives the service
    // name, which works because the lookup has finished with the text by then.
    UmOS_snprintf(service, sizeof service, "%d", port);
    UmAddrInfo hints = {};
    // A socket type is set so that the numeric port is looked up for datagrams.
    hints.ai_socktype = SOCK_DGRAM;
    AddrinfoOwner result;
    int code = locked_addrinfo(host, service, &hints, &result.first);
    if (code != 0)
        return raise_address_info_error(code);
    // The caller has to name one address: a host name with several would leave it open which one
    // the answer is about.
    if (result.first->ai_next != nullptr) {
        UmErr_SetString(socket_error, "sockaddr resolved to multiple addresses");
        return nullptr;
    }
    if (result.first->ai_family == AF_INET) {
        char *h;
        int p;
        // The first two items have already been parsed with these types, so this fails just when
        // there are more than two. The parser's own message is replaced by a clearer one.
        if (!UmArg_ParseTuple(sa, "si", &h, &p)) {
            UmErr_Clear();
            UmErr_SetString(socket_error, "IPv4 sockaddr must be 2 tuple");
            return nullptr;
        }
    }
    char hostname[UM_NI_MAXHOST];
    // Both buffers are given with their sizes, and a name that does not fit is an error, not a cut
    // text. `flags` goes through unchanged.
    code = _UmSocket_NameinfoLookup(result.first->ai_addr, result.first->ai_addrlen, hostname,
                                    sizeof hostname, service, sizeof service, flags);
    if (code != 0)
        return raise_address_info_error(code);
    return Um_BuildValue("ss", hostname, service);
}

// ---------------------------------------------------------------------------
// Module functions: the default time-out

UmObject *socket_getdefaulttimeout(UmObject *, UmObject *) { return timeout_object(default_timeout); }

UmObject *socket_setdefaulttimeout(UmObject *, UmObject *arg) {
    double timeout;
    if (!parse_timeout(arg, &timeout))
        return nullptr;
    // Applies to sockets made afterwards by socket(), accept, dup, fromfd and socketpair; existing
    // ones keep theirs. It is changed and read with the interpreter lock held.
    default_timeout = timeout;
    Um_RETURN_NONE;
}

// The same cast as SOCK_METHOD, with the same duty to keep each row's METH_ flag in step with its
// function.
#define SOCKET_FUNCTION(f) UmCFunction_CAST(f)

// Functions with optional or several arguments use METH_VARARGS and parse a tuple. ntohl, htonl
// and setdefaulttimeout take their one object directly. The row of nulls ends the table.
UmMethodDef socket_functions[] = {
    {"gethostbyname", SOCKET_FUNCTION(socket_gethostbyname), METH_VARARGS,
     "gethostbyname(host) -> address\n\n"
     "Return the IP address (a string of the form '255.255.255.255') for a host."},
    {"gethostbyname_ex", SOCKET_FUNCTION(socket_gethostbyname_ex), METH_VARARGS,
     "gethostbyname_ex(host) -> (name, aliaslist, addresslist)\n\n"
     "Return the true host name, a list of aliases, and a list of IP addresses,\n"
     "for a host.  The host argument is a string giving a host name or IP number."},
    {"gethostbyaddr", SOCKET_FUNCTION(socket_gethostbyaddr), METH_VARARGS,
     "gethostbyaddr(host) -> (name, aliaslist, addresslist)\n\n"
     "Return the true host name, a list of aliases, and a list of IP addresses,\n"
     "for a host.  The host argument is a string giving a host name or IP number."},
    {"gethostname", SOCKET_FUNCTION(socket_gethostname), METH_VARARGS,
     "gethostname() -> string\n\nReturn the current host name."},
    {"getservbyname", SOCKET_FUNCTION(socket_getservbyname), METH_VARARGS,
     "getservbyname(servicename[, protocolname]) -> integer\n\n"
     "Return a port number from a service name and protocol name.\n"
     "The optional protocol name, if given, should be 'tcp' or 'udp',\n"
     "otherwise any protocol will match."},
    {"getservbyport", SOCKET_FUNCTION(socket_getservbyport), METH_VARARGS,
     "getservbyport(port[, protocolname]) -> string\n\n"
     "Return the service name from a port number and protocol name.\n"
     "The optional protocol name, if given, should be 'tcp' or 'udp',\n"
     "otherwise any protocol will match."},
    {"getprotobyname", SOCKET_FUNCTION(socket_getprotobyname), METH_VARARGS,
     "getprotobyname(name) -> integer\n\nReturn the protocol number for the named protocol.  (Rarely used.)"},
    {"fromfd", SOCKET_FUNCTION(socket_fromfd), METH_VARARGS,
     "fromfd(fd, family, type[, proto]) -> socket object\n\n"
     "Create a socket object from the given file descriptor.\n"
     "The remaining arguments are the same as for socket()."},
    {"socketpair", SOCKET_FUNCTION(socket_socketpair), METH_VARARGS,
     "socketpair([family[, type[, proto]]]) -> (socket object, socket object)\n\n"
     "Create a pair of socket objects from the sockets returned by the platform\n"
     "socketpair() function.\n"
     "The arguments are the same as for socket() except the default family is\n"
     "AF_UNIX if defined on the platform; otherwise, the default is AF_INET."},
    {"ntohs", SOCKET_FUNCTION(socket_ntohs), METH_VARARGS,
     "ntohs(integer) -> integer\n\nConvert a 16-bit integer from network to host byte order."},
    {"ntohl", SOCKET_FUNCTION(socket_ntohl), METH_O,
     "ntohl(integer) -> integer\n\nConvert a 32-bit integer from network to host byte order."},
    {"htons", SOCKET_FUNCTION(socket_htons), METH_VARARGS,
     "htons(integer) -> integer\n\nConvert a 16-bit integer from host to network byte order."},
    {"htonl", SOCKET_FUNCTION(socket_htonl), METH_O,
     "htonl(integer) -> integer\n\nConvert a 32-bit integer from host to network byte order."},
    {"inet_aton", SOCKET_FUNCTION(socket_inet_aton), METH_VARARGS,
     "inet_aton(string) -> packed 32-bit IP representation\n\n"
     "Convert an IP address in string format (123.45.67.89) to the 32-bit packed\n"
     "binary format used in low-level network functions."},
    {"inet_ntoa", SOCKET_FUNCTION(socket_inet_ntoa), METH_VARARGS,
     "inet_ntoa(packed_ip) -> ip_address_string\n\n"
     "Convert an IP address from 32-bit packed binary format to string format"},
    {"inet_pton", SOCKET_FUNCTION(socket_inet_pton), METH_VARARGS,
     "inet_pton(af, ip) -> packed IP address string\n\n"
     "Convert an IP address from string format to a packed string suitable\n"
     "for use with low-level network functions."},
    {"inet_ntop", SOCKET_FUNCTION(socket_inet_ntop), METH_VARARGS,
     "inet_ntop(af, packed_ip) -> string formatted IP address\n\n"
     "Convert a packed IP address of the given family to string format."},
    {"getaddrinfo", SOCKET_FUNCTION(socket_getaddrinfo), METH_VARARGS,
     "getaddrinfo(host, port [, family, socktype, proto, flags])\n"
     "    -> list of (family, socktype, proto, canonname, sockaddr)\n\n"
     "Resolve host and port into addrinfo struct."},
    {"getnameinfo", SOCKET_FUNCTION(socket_getnameinfo), METH_VARARGS,
     "getnameinfo(sockaddr, flags) --> (host, port)\n\nGet host and port for a sockaddr."},
    {"getdefaulttimeout", SOCKET_FUNCTION(socket_getdefaulttimeout), METH_NOARGS,
     "getdefaulttimeout() -> timeout\n\n"
     "Returns the default timeout in floating seconds for new socket objects.\n"
     "A value of None indicates that new socket objects have no timeout.\n"
     "When the socket module is first imported, the default is None."},
    {"setdefaulttimeout", SOCKET_FUNCTION(socket_setdefaulttimeout), METH_O,
     "setdefaulttimeout(timeout)\n\n"
     "Set the default timeout in floating seconds for new socket objects.\n"
     "A value of None indicates that new socket objects have no timeout.\n"
     "When the socket module is first imported, the default is None."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Set-up

const char socket_doc[] =
    "Implementation module for socket operations.\n"
    "\n"
    "See the socket module for documentation.";

// The row has no name because the type is published under two, SocketType and socket, and
// finish_setup adds both.
const UmModuleType socket_types[] = {
    {nullptr, &sock_type},
};

// The last column points at the variable holding the base class. The "error" row stands first
// because the other three derive from it, so a script that catches socket.error also gets
// time-outs and lookup failures.
const UmModuleException socket_exceptions[] = {
    {"error", "socket.error", &socket_error},
    {"herror", "socket.herror", &socket_herror, &socket_error},
    {"gaierror", "socket.gaierror", &socket_gaierror, &socket_error},
    {"timeout", "socket.timeout", &socket_timeout, &socket_error},
};

// The kit's numbers, in the order they are added (AF_INET6 twice, as the
// kit's own table has it).
const UmIntConstant socket_constants[] = {
    {"AF_UNSPEC", UM_AF_UNSPEC},
    {"AF_INET", UM_AF_INET},
    {"AF_INET6", UM_AF_INET6},
    {"AF_UNIX", UM_AF_UNIX},
    {"AF_IPX", UM_AF_IPX},
    {"AF_APPLETALK", UM_AF_APPLETALK},
    {"AF_DECnet", UM_AF_DECnet},
    {"AF_INET6", UM_AF_INET6},
    {"AF_SNA", UM_AF_SNA},
    {"SOCK_STREAM", UM_SOCK_STREAM},
    {"SOCK_DGRAM", UM_SOCK_DGRAM},
    {"SOCK_RAW", UM_SOCK_RAW},
    {"SOCK_SEQPACKET", UM_SOCK_SEQPACKET},
    {"SOCK_RDM", UM_SOCK_RDM},
    {"SO_DEBUG", UM_SO_DEBUG},
    {"SO_ACCEPTCONN", UM_SO_ACCEPTCONN},
    {"SO_REUSEADDR", UM_SO_REUSEADDR},
    {"SO_KEEPALIVE", UM_SO_KEEPALIVE},
    {"SO_DONTROUTE", UM_SO_DONTROUTE},
    {"SO_BROADCAST", UM_SO_BROADCAST},
    {"SO_USELOOPBACK", UM_SO_USELOOPBACK},
    {"SO_LINGER", UM_SO_LINGER},
    {"SO_OOBINLINE", UM_SO_OOBINLINE},
    {"SO_SNDBUF", UM_SO_SNDBUF},
    {"SO_RCVBUF", UM_SO_RCVBUF},
    {"SO_SNDLOWAT", UM_SO_SNDLOWAT},
    {"SO_RCVLOWAT", UM_SO_RCVLOWAT},
    {"SO_SNDTIMEO", UM_SO_SNDTIMEO},
    {"SO_RCVTIMEO", UM_SO_RCVTIMEO},
    {"SO_ERROR", UM_SO_ERROR},
    {"SO_TYPE", UM_SO_TYPE},
    {"SOMAXCONN", 5},
    {"MSG_OOB", UM_MSG_OOB},
    {"MSG_PEEK", UM_MSG_PEEK},
    {"MSG_DONTROUTE", UM_MSG_DONTROUTE},
    {"MSG_DONTWAIT", UM_MSG_DONTWAIT},
    {"MSG_EOR", UM_MSG_EOR},
    {"MSG_TRUNC", UM_MSG_TRUNC},
    {"MSG_CTRUNC", UM_MSG_CTRUNC},
    {"MSG_WAITALL", UM_MSG_WAITALL},
    {"SOL_SOCKET", UM_SOL_SOCKET},
    {"SOL_IP", UM_SOL_IP},
    {"SOL_IPX", UM_SOL_IPX},
    {"SOL_AX25", UM_SOL_AX25},
    {"SOL_ATALK", UM_SOL_ATALK},
    {"SOL_NETROM", UM_SOL_NETROM},
    {"SOL_TCP", UM_SOL_TCP},
    {"SOL_UDP", UM_SOL_UDP},
    {"IPPROTO_IP", 0},
    {"IPPROTO_ICMP", 1},
    {"IPPROTO_TCP", 6},
    {"IPPROTO_UDP", 17},
    {"IPPROTO_RAW", 255},
    {"IPPORT_RESERVED", 1024},
    {"IPPORT_USERRESERVED", 5000},
    {"INADDR_ANY", 0},
    {"INADDR_BROADCAST", -1},
    {"INADDR_LOOPBACK", 0x7f000001},
    {"INADDR_UNSPEC_GROUP", static_cast<int32_t>(0xe0000000u)},
    {"INADDR_ALLHOSTS_GROUP", static_cast<int32_t>(0xe0000001u)},
    {"INADDR_MAX_LOCAL_GROUP", static_cast<int32_t>(0xe00000ffu)},
    {"INADDR_NONE", -1},
    {"IP_OPTIONS", UM_IP_OPTIONS},
    {"IP_HDRINCL", UM_IP_HDRINCL},
    {"IP_TOS", UM_IP_TOS},
    {"IP_TTL", UM_IP_TTL},
    {"IP_RECVOPTS", UM_IP_RECVOPTS},
    {"IP_RECVRETOPTS", UM_IP_RECVRETOPTS},
    {"IP_RECVDSTADDR", UM_IP_RECVDSTADDR},
    {"IP_RETOPTS", UM_IP_RETOPTS},
    {"IP_MULTICAST_IF", UM_IP_MULTICAST_IF},
    {"IP_MULTICAST_TTL", UM_IP_MULTICAST_TTL},
    {"IP_MULTICAST_LOOP", UM_IP_MULTICAST_LOOP},
    {"IP_ADD_MEMBERSHIP", UM_IP_ADD_MEMBERSHIP},
    {"IP_DROP_MEMBERSHIP", UM_IP_DROP_MEMBERSHIP},
    {"IP_DEFAULT_MULTICAST_TTL", 1},
    {"IP_DEFAULT_MULTICAST_LOOP", 1},
    {"IP_MAX_MEMBERSHIPS", 20},
    {"EAI_ADDRFAMILY", UM_EAI_ADDRFAMILY},
    {"EAI_AGAIN", UM_EAI_AGAIN},
    {"EAI_BADFLAGS", UM_EAI_BADFLAGS},
    {"EAI_FAIL", UM_EAI_FAIL},
    {"EAI_FAMILY", UM_EAI_FAMILY},
    {"EAI_MEMORY", UM_EAI_MEMORY},
    {"EAI_NODATA", UM_EAI_NODATA},
    {"EAI_NONAME", UM_EAI_NONAME},
    {"EAI_SERVICE", UM_EAI_SERVICE},
    {"EAI_SOCKTYPE", UM_EAI_SOCKTYPE},
    {"EAI_SYSTEM", UM_EAI_SYSTEM},
    {"EAI_BADHINTS", UM_EAI_BADHINTS},
    {"EAI_PROTOCOL", UM_EAI_PROTOCOL},
    {"EAI_MAX", UM_EAI_MAX},
    {"AI_PASSIVE", UM_AI_PASSIVE},
    {"AI_CANONNAME", UM_AI_CANONNAME},
    {"AI_NUMERICHOST", UM_AI_NUMERICHOST},
    {"AI_MASK", UM_AI_MASK},
    {"AI_ALL", 0x100},
    {"AI_V4MAPPED_CFG", 0x200},
    {"AI_ADDRCONFIG", 0x400},
    {"AI_V4MAPPED", 0x800},
    {"AI_DEFAULT", 0x600},
    {"NI_MAXHOST", UM_NI_MAXHOST},
    {"NI_MAXSERV", UM_NI_MAXSERV},
    {"NI_NOFQDN", UM_NI_NOFQDN},
    {"NI_NUMERICHOST", UM_NI_NUMERICHOST},
    {"NI_NAMEREQD", UM_NI_NAMEREQD},
    {"NI_NUMERICSERV", UM_NI_NUMERICSERV},
    {"NI_DGRAM", UM_NI_DGRAM},
    {"SHUT_RD", SHUT_RD},
    {"SHUT_WR", SHUT_WR},
    {"SHUT_RDWR", SHUT_RDWR},
};

// What follows the classes: the type under its two names, has_ipv6 and the
// CAPI record (a failure here ends the set-up), then the constants (added
// whatever fails), then the resolver lock, made once per process.
int finish_setup(UmObject *module) {
    // Must come before the record is published below, so that a module fetching it does not find a
    // null error class.
    socket_capi.error = socket_error;
    for (const char *name : {"SocketType", "socket"}) {
        // Each of the two names needs a reference of its own. UmModule_AddObject takes it over on
        // success; on failure it is given back here.
        Um_INCREF(&sock_type);
        if (UmModule_AddObject(module, name, reinterpret_cast<UmObject *>(&sock_type)) < 0) {
            Um_DECREF(&sock_type);
            return -1;
        }
    }
    // False tells scripts that IPv6 is not supported, in line with inet_pton's refusal of
    // AF_INET6. The reference passes to the module when it is added.
    UmObject *no = UmBool_FromLong(0);
    if (UmModule_AddObject(module, "has_ipv6", no) < 0) {
        Um_DECREF(no);
        return -1;
    }
    // Wraps the address of the static record, so no destructor is given. The X form of the decref
    // below is needed because `capi` may be null there.
    UmObject *capi = UmCObject_FromVoidPtr(&socket_capi, nullptr);
    if (capi == nullptr || UmModule_AddObject(module, UM_SOCKET_CAPI_NAME, capi) < 0) {
        Um_XDECREF(capi);
        return -1;
    }
    _UmModule_AddIntConstants(module, socket_constants, UmInitRule::carry_on);
    // A repeated set-up keeps the lock it finds. Replacing it would let a new lookup run beside
    // one that still holds the old lock, and both use the same static storage.
    if (resolver_lock == nullptr)
        resolver_lock = UmThread_AllocateLock();
    if (resolver_lock == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    return 0;
}

// Brings the tables together for the generic module set-up. finish_setup relies on the exception
// classes being there when it runs, since it copies socket_error into the CAPI record.
const UmModuleSpec socket_module = {
    .name = "_socket",
    .doc = socket_doc,
    .methods = socket_functions,
    .types = socket_types,
    .exceptions = socket_exceptions,
    .init = finish_setup,
};

}  // namespace

// The one name with external linkage in this code, with C linkage so that it can be found by its
// plain name when the module is imported.
extern "C" void init_socket(void) { _UmModule_FromSpec(socket_module); }
