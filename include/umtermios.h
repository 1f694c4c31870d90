/* Terminal numbers as scripts see them (the DOS console driver's), and
   their translation to the host's: the four mode words bit by bit, the
   control-character slots, the actions of tcsetattr, tcflush and tcflow,
   and the terminal ioctl requests. */
#ifndef UM_UMTERMIOS_H
#define UM_UMTERMIOS_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* The number of control characters in the published record. */
#define UM_NCCS 12
#define UM_VMIN 6
#define UM_VTIME 11
#define UM_ICANON 0x1000

/* The four mode words, in the attribute list's order. */
enum { UM_TERMIOS_IFLAG, UM_TERMIOS_OFLAG, UM_TERMIOS_CFLAG, UM_TERMIOS_LFLAG };

/* Published bits of a mode word from the host's (host-only bits dropped). */
UmAPI_FUNC(unsigned long) UmOS_TermiosFlagsFromHost(int word, unsigned long host);
/* Host bits of a mode word from published ones, keeping the host-only bits
   of `current`: 0, or -1 (errno EINVAL) when a bit has no host meaning. */
UmAPI_FUNC(int) UmOS_TermiosFlagsToHost(int word, unsigned long published,
                                        unsigned long current, unsigned long *host);
/* The host's slot of a published control character, or -1 when it has none
   (index 0). */
UmAPI_FUNC(int) UmOS_TermiosCcToHost(int index);

/* Host values of the actions: -1 (errno EINVAL) for a number without one. */
UmAPI_FUNC(int) UmOS_TermiosWhenToHost(int when);    /* TCSANOW and friends */
UmAPI_FUNC(int) UmOS_TermiosQueueToHost(int queue);  /* TCIFLUSH and friends */
UmAPI_FUNC(int) UmOS_TermiosActionToHost(int action); /* TCOOFF and friends */

/* The host's ioctl request for a published one, or -1 (errno EINVAL). */
UmAPI_FUNC(long) UmOS_IoctlRequestToHost(unsigned long request);

UM_END_DECLS

#endif /* UM_UMTERMIOS_H */
