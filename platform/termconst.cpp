// The console driver's terminal numbers and the host's.
#include "umtermios.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

// A published bit and the host bit for it. Both directions of the flag translation read the same
// table, so a new entry serves both.
struct Bit {
    unsigned long platform;
    unsigned long host;
};

constexpr Bit kIflag[] = {
    {0x400, IGNBRK},  {0x100, BRKINT}, {0x1000, IGNPAR}, {0x40000, PARMRK},
    {0x4000, INPCK},  {0x8000, ISTRIP}, {0x2000, INLCR}, {0x800, IGNCR},
    {0x200, ICRNL},   {0x20000, IXON}, {0x10000, IXOFF}, {0x1000000, IMAXBEL},
};

constexpr Bit kOflag[] = {
    {0x100, OPOST},
    {0x200, ONLCR},
    {0x400, OCRNL},
};

// CSIZE is two bits wide (CS6 0x400, CS7 0x800, CS8 both); each maps on
// its own.
constexpr Bit kCflag[] = {
    {0x400, CS6},     {0x800, CS7},     {0x1000, CSTOPB}, {0x200, CREAD},
    {0x4000, PARENB}, {0x8000, PARODD}, {0x2000, HUPCL},  {0x100, CLOCAL},
};

constexpr Bit kLflag[] = {
    {0x4000, ISIG},  {0x1000, ICANON}, {0x100, ECHO},      {0x200, ECHOE},
    {0x400, ECHOK},  {0x800, ECHONL},  {0x2000000, ECHOCTL}, {0x1000000, ECHOKE},
    {0x8000, NOFLSH}, {0x10000, TOSTOP}, {0x2000, IEXTEN},
};

// Carries the length with the pointer, since the four tables differ in size and are reached
// through one array.
struct Word {
    const Bit *bits;
    int count;
};

// The position is the word argument of the two flag functions: 0 input, 1 output, 2 control, 3
// local. Reordering these rows would change what callers get.
constexpr Word kWords[] = {
    {kIflag, sizeof kIflag / sizeof kIflag[0]},
    {kOflag, sizeof kOflag / sizeof kOflag[0]},
    {kCflag, sizeof kCflag / sizeof kCflag[0]},
    {kLflag, sizeof kLflag / sizeof kLflag[0]},
};

// The host's slot of each published control character; index 0 has none.
constexpr int kCc[UM_NCCS] = {
    -1, VEOF, VEOL, VERASE, VINTR, VKILL, VMIN, VQUIT, VSTART, VSTOP, VSUSP, VTIME,
};

struct Pair {
    unsigned long platform;
    long host;
};

constexpr Pair kWhen[] = {{3, TCSANOW}, {1, TCSADRAIN}, {2, TCSAFLUSH}};
constexpr Pair kQueue[] = {{1, TCIFLUSH}, {2, TCOFLUSH}, {3, TCIOFLUSH}};
constexpr Pair kAction[] = {{1, TCOOFF}, {2, TCOON}, {3, TCIOFF}, {4, TCION}};
constexpr Pair kIoctl[] = {
    {0x8004667dUL, FIOASYNC},   {0x8004667eUL, FIONBIO},    {0x4004667fUL, FIONREAD},
    {0x40087468UL, TIOCGWINSZ}, {0x80087467UL, TIOCSWINSZ},
};

// Sets errno itself, so the callers below only pass the result on. The -1 is distinct from each
// host number in these tables.
template <size_t N>
long to_host(const Pair (&table)[N], unsigned long platform) {
    for (const Pair &p : table)
        if (p.platform == platform)
            return p.host;
    errno = EINVAL;
    return -1;
}

}  // namespace

// The word is used as an index without a check and must be 0 to 3. Both bits of CS8 are set on the
// host, so CS6 and CS7 each match and the result holds 0x400 | 0x800 = 0xc00. Host bits without an
// entry are left out.
unsigned long UmOS_TermiosFlagsFromHost(int word, unsigned long host) {
    unsigned long published = 0;
    const Word &w = kWords[word];
    for (int i = 0; i < w.count; i++)
        if ((host & w.bits[i].host) == w.bits[i].host)
            published |= w.bits[i].platform;
    return published;
}

// Replaces just the host bits the table knows and keeps the others from current. With word 3,
// published 0x100 and current ICANON | ECHO, ECHO stays and ICANON is cleared, because it is
// mapped but not asked for. An unknown published bit gives EINVAL and leaves *host alone.
int UmOS_TermiosFlagsToHost(int word, unsigned long published, unsigned long current,
                            unsigned long *host) {
    const Word &w = kWords[word];
    unsigned long mapped = 0, bits = 0;
    for (int i = 0; i < w.count; i++) {
        mapped |= w.bits[i].host;
        if (published & w.bits[i].platform) {
            bits |= w.bits[i].host;
            published &= ~w.bits[i].platform;
        }
    }
    if (published != 0) {
        errno = EINVAL;
        return -1;
    }
    *host = (current & ~mapped) | bits;
    return 0;
}

// Gives -1 both for index 0 and for an index outside the array, and does not set errno.
int UmOS_TermiosCcToHost(int index) {
    return index >= 0 && index < UM_NCCS ? kCc[index] : -1;
}

// A negative number becomes one that no table holds.
int UmOS_TermiosWhenToHost(int when) {
    return static_cast<int>(to_host(kWhen, static_cast<unsigned>(when)));
}
int UmOS_TermiosQueueToHost(int queue) {
    return static_cast<int>(to_host(kQueue, static_cast<unsigned>(queue)));
}
int UmOS_TermiosActionToHost(int action) {
    return static_cast<int>(to_host(kAction, static_cast<unsigned>(action)));
}

// Takes the request as unsigned long because numbers such as 0x8004667d do not fit a 32-bit int.
long UmOS_IoctlRequestToHost(unsigned long request) {
    return to_host(kIoctl, request);
}
