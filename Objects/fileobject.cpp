// File objects: one platform stdio stream with its name and mode, writing,
// positioning, closing, reading by size, by line and by iteration, and
// universal-newline translation; the native interface that print, sys,
// tracebacks and the modules use.
#define UM_SOURCE_FILE "Objects/fileobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umerrno.h"
#include "umpath.h"
#include "umref.hpp"
#include "umsignal.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {
const char *Um_FileSystemDefaultEncoding = nullptr;
}

namespace {

// Whole-file reads start at 16 KiB, double up to 512 KiB, then grow by
// 512 KiB; iteration reads ahead 8 KiB at a time.
constexpr size_t kSmallChunk = 16384;
constexpr size_t kBigChunk = 512 * 1024;
constexpr int kReadaheadBufsize = 8192;
// The line-feed search strategy: 100 bytes, then 300, on the stack.
constexpr size_t kInitBufSize = 100;
constexpr size_t kMaxBufSize = 300;
constexpr int kWritelinesChunk = 1000;

inline UmFileObject *as_file(UmObject *o) { return (UmFileObject *)o; }

UmObject *err_closed(void) {
    UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
    return nullptr;
}

// Releases the interpreter lock around a library call on the stream. While
// any such call runs, close() is refused, so the stream cannot be freed
// under it by a thread that runs meanwhile.
struct Unlocked {
    UmFileObject *f;
    UmThreadState *save;
    explicit Unlocked(UmFileObject *file) : f(file) {
        f->f_unlocked_count++;
        save = UmEval_SaveThread();
    }
    ~Unlocked() {
        UmEval_RestoreThread(save);
        f->f_unlocked_count--;
    }
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;
};

// ---------------------------------------------------------------------------
// Streams that can block.
//
// A read or write of a pipe, FIFO, socket or terminal can block in the
// platform call, which would stop every thread. Once threads exist, such a
// stream waits through the thread library (_UmOS_WaitForDescriptor, with
// the interpreter lock given up) before each call that stdio makes of its
// descriptor, and lets stdio make only one, which then does not block.
// stdio's buffer is used as it is: a read waits only when the buffer is
// empty, then takes one refill; a write goes into the buffer while it fits,
// and what must go out (the buffered bytes first) is written here in
// pieces that a ready descriptor takes whole. The bytes read and written,
// and the line ends, are those of the plain calls; regular files keep the
// plain calls. This needs glibc's buffer pointers, which <stdio.h> shows.

// Reads up to n bytes of f's stream into buf, translating newlines in
// universal mode: the count stored. A dropped LF makes room for one more
// byte, so the buffer is filled unless the stream ends. `waits`: the stream
// waits (stream_waits), as the caller found with the lock held.
size_t read_stream(char *buf, size_t n, FILE *stream, UmFileObject *f, bool waits);

// Bytes a pipe, socket or terminal takes without blocking once it is
// writable: the pieces of _UmOS_WriteWaiting.
constexpr size_t kWritePiece = PIPE_BUF;

#if defined(__GLIBC__)
// glibc's stream flags that <stdio.h> does not name; their values are part
// of its binary interface.
constexpr int kIoUnbuffered = 0x0002;
constexpr int kIoInBackup = 0x0100;  // reading pushed-back bytes
constexpr int kIoLineBuffered = 0x0200;
constexpr int kIoCurrentlyPutting = 0x0800;
#endif

// Whether f's reads and writes wait: threads exist and its descriptor may
// block. Called with the interpreter lock held.
bool stream_waits(UmFileObject *f) {
#if defined(__GLIBC__)
    if (f->f_fp == nullptr || !UmEval_ThreadsInitialized())
        return false;
    if (f->f_waitkind == 0) {
        f->f_waitkind = 1;
        if (_UmOS_DescriptorMayBlock(fileno(f->f_fp))) {
            if (f->f_waitlock == nullptr)
                f->f_waitlock = UmThread_AllocateLock();
            // Without its lock the stream keeps the plain calls, which stop
            // every thread while they block but never share the buffer.
            if (f->f_waitlock != nullptr)
                f->f_waitkind = 2;
        }
    }
    return f->f_waitkind == 2;
#else
    (void)f;
    return false;
#endif
}

// The forks that this process is a child of (_UmFile_AfterFork).
unsigned forks = 0;

// A thread's turn at the stream of f, which waits: the wait lock of f
// (f_waitlock), held for the whole of a read or write. The waits of such an
// operation let the other threads run while stdio's buffer is in use (what
// it holds counted, or found empty), and stdio's own lock cannot keep them
// out: every thread runs on one kernel thread. A turn is waited for with
// the interpreter lock released, so that the thread that has it can finish;
// a thread that has it already (a nested call) goes on in it. While a turn
// is held, close() is refused. Used with the interpreter lock held, and
// never across script code that may wait for another thread.
class StreamTurn {
public:
    // Not taken yet.
    explicit StreamTurn(UmFileObject *f) : f_(f) {}
    // Taken when `waits` (stream_waits of f), waiting for it if need be.
    StreamTurn(UmFileObject *f, bool waits) : f_(f) {
        if (waits)
            take();
    }
    ~StreamTurn() { release(); }
    StreamTurn(const StreamTurn &) = delete;
    StreamTurn &operator=(const StreamTurn &) = delete;

    // Takes the turn if no other thread has it: whether this thread has it
    // now.
    bool try_take() {
        long me = UmThread_GetThreadIdent();
        if (held_ || f_->f_waitowner == me)
            return true;
        if (!UmThread_AcquireLock(f_->f_waitlock, NOWAIT_LOCK) &&
            (f_->f_waitfork == forks || !forget_parents_turn() ||
             !UmThread_AcquireLock(f_->f_waitlock, NOWAIT_LOCK)))
            return false;
        own(me);
        return true;
    }

    // Takes the turn, waiting while another thread has it.
    void take() {
        if (try_take())
            return;
        {
            Unlocked u(f_);
            UmThread_AcquireLock(f_->f_waitlock, WAIT_LOCK);
        }
        own(UmThread_GetThreadIdent());
    }

    void release() {
        if (!held_)
            return;
        held_ = false;
        f_->f_waitowner = 0;
        f_->f_unlocked_count--;
        UmThread_ReleaseLock(f_->f_waitlock);
    }

private:
    void own(long me) {
        held_ = true;
        f_->f_waitowner = me;
        f_->f_waitfork = forks;
        f_->f_unlocked_count++;
    }

    // The turn was taken in the parent by a thread that did not live on in
    // this child of fork, and no thread here waits for the lock: it is made
    // anew. false when it cannot be made.
    bool forget_parents_turn() {
        UmThreadLock fresh = UmThread_AllocateLock();
        if (fresh == nullptr)
            return false;
        UmThread_FreeLock(f_->f_waitlock);
        f_->f_waitlock = fresh;
        f_->f_waitowner = 0;
        f_->f_unlocked_count--;
        return true;
    }

    UmFileObject *f_;
    bool held_ = false;
};

#if defined(__GLIBC__)

// Marks the stream as a platform call that failed marks it (errno is set).
void set_stream_error(FILE *fp) { fp->_flags |= _IO_ERR_SEEN; }

// Before a read of fp that needs a call of the descriptor (stdio holds no
// unread byte and has not met the end), waits until it is readable. false
// when a signal ended the wait: the stream is then left as an interrupted
// read leaves it (error flag set, errno EINTR).
bool wait_to_read(FILE *fp) {
    if (fp->_IO_read_ptr < fp->_IO_read_end || (fp->_flags & (kIoInBackup | _IO_EOF_SEEN)))
        return true;
    if (_UmOS_WaitForDescriptor(fileno(fp), 0) == 0)
        return true;
    set_stream_error(fp);
    return false;
}

int waiting_getc(FILE *fp) { return wait_to_read(fp) ? getc_unlocked(fp) : EOF; }

// fread(buf, 1, n, fp) that waits before each refill of the buffer: n
// bytes, fewer only at the end of the stream or on an error.
size_t waiting_fread(char *buf, size_t n, FILE *fp) {
    size_t done = 0;
    while (done < n) {
        size_t have = fp->_IO_read_ptr < fp->_IO_read_end
                          ? (size_t)(fp->_IO_read_end - fp->_IO_read_ptr)
                          : 0;
        if (have == 0) {
            int c = waiting_getc(fp);
            if (c == EOF)
                break;
            buf[done++] = (char)c;
            continue;
        }
        // Only buffered bytes: no call of the descriptor.
        done += fread(buf + done, 1, n - done < have ? n - done : have, fp);
    }
    return done;
}

// Writes n bytes to fd (_UmOS_WriteWaiting); the count written, short when
// a signal ended a wait or a write failed (errno says which). A short write
// of a descriptor in non-blocking mode goes on, as stdio's own does, until
// a write fails.
size_t write_descriptor(int fd, const char *s, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = _UmOS_WriteWaiting(fd, s + done, n - done);
        if (k <= 0)
            break;
        done += (size_t)k;
    }
    return done;
}

// Writes out what stdio holds for fp and empties its buffer. false, with
// the error flag set, when not all of it went out; the rest is dropped then,
// as stdio drops it when a write of its own fails.
bool waiting_flush(FILE *fp) {
    size_t pending = __fpending(fp);
    if (pending == 0)
        return true;
    size_t done = write_descriptor(fileno(fp), fp->_IO_write_base, pending);
    int err = errno;
    __fpurge(fp);
    if (done == pending)
        return true;
    set_stream_error(fp);
    errno = err;
    return false;
}

// Whether fwrite(s, 1, n, fp) only copies into stdio's buffer.
bool fits_in_buffer(FILE *fp, const char *s, size_t n) {
    int flags = fp->_flags;
    if (flags & kIoUnbuffered)
        return false;
    if (flags & kIoLineBuffered)
        return (flags & kIoCurrentlyPutting) && fp->_IO_write_ptr != nullptr &&
               n <= (size_t)(fp->_IO_buf_end - fp->_IO_write_ptr) &&
               memchr(s, '\n', n) == nullptr;
    return fp->_IO_write_ptr < fp->_IO_write_end &&
           n <= (size_t)(fp->_IO_write_end - fp->_IO_write_ptr);
}

// fwrite(s, 1, n, fp) for a stream that waits: the count written, short on
// an error, which sets the error flag.
size_t waiting_fwrite(const char *s, size_t n, FILE *fp) {
    if (n == 0 || fits_in_buffer(fp, s, n))
        return fwrite(s, 1, n, fp);
    int fd = fileno(fp);
    size_t done = 0;
    if (fp->_IO_buf_base == nullptr) {
        // stdio makes the buffer at the first write, and decides then
        // whether a terminal's is line buffered; a write of one byte calls
        // the descriptor for that byte at most.
        if (_UmOS_WaitForDescriptor(fd, 1) < 0) {
            set_stream_error(fp);
            return 0;
        }
        if (fwrite(s, 1, 1, fp) != 1)
            return 0;
        done = 1;
        if (fits_in_buffer(fp, s + 1, n - 1))
            return 1 + fwrite(s + 1, 1, n - 1, fp);
    }
    if (!waiting_flush(fp))
        return done;
    // The buffer is empty now. What would not fit in it, and on a line
    // buffered stream everything up to the last line end, goes straight to
    // the descriptor; the rest into the buffer.
    const char *p = s + done;
    size_t left = n - done;
    int flags = fp->_flags;
    const char *start = (flags & kIoCurrentlyPutting) ? fp->_IO_write_ptr : fp->_IO_read_ptr;
    if (start == nullptr)
        start = fp->_IO_buf_base;
    size_t room = (size_t)(fp->_IO_buf_end - start);
    size_t direct = left;
    if (!(flags & kIoUnbuffered)) {
        direct = 0;
        if (flags & kIoLineBuffered) {
            const char *nl = (const char *)memrchr(p, '\n', left);
            if (nl != nullptr)
                direct = (size_t)(nl - p) + 1;
        }
        if (left - direct >= room)
            direct = left;
    }
    if (direct > 0) {
        size_t k = write_descriptor(fd, p, direct);
        done += k;
        if (k < direct) {
            set_stream_error(fp);
            return done;
        }
    }
    if (done < n)
        done += fwrite(s + done, 1, n - done, fp);
    return done;
}

// Whether fwrite(s, 1, n, fp) of a stream that waits can be made with the
// interpreter lock held: it only copies into the buffer, or the descriptor
// is ready and the write makes at most one call of it, of at most a piece.
bool writes_without_waiting(FILE *fp, const char *s, size_t n) {
    if (fits_in_buffer(fp, s, n))
        return true;
    int flags = fp->_flags;
    size_t size = __fbufsize(fp);
    bool one_call;
    if (flags & kIoUnbuffered)
        one_call = n <= kWritePiece;
    else if (flags & kIoLineBuffered)
        one_call = __fpending(fp) + n <= kWritePiece;
    else
        one_call = size > 0 && size <= kWritePiece && n < size;
    if (!one_call)
        return false;
    struct pollfd p = {fileno(fp), POLLOUT, 0};
    return poll(&p, 1, 0) == 1;
}

#else

bool waiting_flush(FILE *) { return true; }
int waiting_getc(FILE *fp) { return getc_unlocked(fp); }
size_t waiting_fread(char *buf, size_t n, FILE *fp) { return fread(buf, 1, n, fp); }
size_t waiting_fwrite(const char *s, size_t n, FILE *fp) { return fwrite(s, 1, n, fp); }
bool writes_without_waiting(FILE *, const char *, size_t) { return true; }

#endif

enum class Written { all, failed, no_memory };

// Writes n bytes of s to f's stream, which waits (stream_waits), for print
// and the native interface, which hold the interpreter lock: at once when
// the turn is free and the write needs no wait (or there is no thread state
// to give up the lock with), else with the lock given up while it waits for
// its turn and the descriptor. The caller keeps s alive while it holds the
// lock; `copy`: it may lose s once the lock is given up, so a copy is
// written then. `all`; `failed` when not all of it went out (errno says
// why; the stream's error flag is cleared); `no_memory`, with MemoryError
// set, when a copy could not be made.
Written write_holding_lock(UmFileObject *f, const char *s, size_t n, bool copy) {
    FILE *fp = f->f_fp;
    // Released after the turn: another thread may drop the last other
    // reference (a new sys.stdout) while this one waits.
    UmRef hold;
    StreamTurn turn(f);
    bool at_once = UmThreadState_GET() == nullptr ||
                   (turn.try_take() && writes_without_waiting(fp, s, n));
    char *copied = nullptr;
    if (!at_once) {
        if (copy) {
            copied = (char *)UmMem_Malloc(n > 0 ? n : 1);
            if (copied == nullptr) {
                UmErr_NoMemory();
                return Written::no_memory;
            }
            memcpy(copied, s, n);
            s = copied;
        }
        hold = UmRef::borrow((UmObject *)f);
        turn.take();
    }
    clearerr_unlocked(fp);
    errno = 0;
    size_t written;
    if (at_once) {
        written = fwrite(s, 1, n, fp);
    } else {
        Unlocked u(f);
        written = waiting_fwrite(s, n, fp);
    }
    int err = errno;
    UmMem_Free(copied);
    if (written == n && !ferror_unlocked(fp))
        return Written::all;
    clearerr_unlocked(fp);
    errno = err;
    return Written::failed;
}

UmObject *ioerror_and_clear(FILE *fp) {
    UmErr_SetFromErrno(UmExc_IOError);
    clearerr(fp);
    return nullptr;
}

void drop_readahead(UmFileObject *f) {
    if (f->f_buf != nullptr) {
        UmMem_Free(f->f_buf);
        f->f_buf = nullptr;
    }
}

// The read methods read the stream itself, past whatever iteration has
// already taken into the read-ahead buffer; with unread bytes still there,
// they would silently skip them, so they refuse instead (a seek drops the
// buffer and makes them usable again). Returns 0, or -1 with ValueError.
int refuse_if_readahead(UmFileObject *f) {
    if (f->f_buf != nullptr && f->f_bufptr < f->f_bufend) {
        UmErr_SetString(UmExc_ValueError, "Mixing iteration and read methods would lose data");
        return -1;
    }
    return 0;
}

// A stream that turns out to be a directory is refused, and the object
// keeps no stream.
UmFileObject *dircheck(UmFileObject *f) {
    if (f->f_fp == nullptr)
        return f;
    struct stat buf;
    if (fstat(fileno(f->f_fp), &buf) == 0 && S_ISDIR(buf.st_mode)) {
        FILE *fp = f->f_fp;
        f->f_fp = nullptr;
        if (f->f_close != nullptr)
            f->f_close(fp);
        UmObject *exc = Um_BuildValue("(is)", UM_EISDIR, strerror(EISDIR));
        if (exc != nullptr) {
            UmErr_SetObject(UmExc_IOError, exc);
            Um_DECREF(exc);
        }
        return nullptr;
    }
    return f;
}

UmFileObject *fill_file_fields(UmFileObject *f, FILE *fp, UmObject *name, const char *mode,
                               int (*close)(FILE *)) {
    Um_XDECREF(f->f_name);
    Um_XDECREF(f->f_mode);
    Um_XDECREF(f->f_encoding);
    drop_readahead(f);

    Um_XINCREF(name);
    f->f_name = name;
    f->f_mode = UmString_FromString(mode);
    f->f_close = close;
    f->f_softspace = 0;
    f->f_binary = strchr(mode, 'b') != nullptr;
    f->f_univ_newline = strchr(mode, 'U') != nullptr;
    f->f_newlinetypes = NEWLINE_UNKNOWN;
    f->f_skipnextlf = 0;
    f->f_waitkind = 0;
    Um_INCREF(Um_None);
    f->f_encoding = Um_None;
    if (f->f_name == nullptr || f->f_mode == nullptr)
        return nullptr;
    f->f_fp = fp;
    return dircheck(f);
}

UmFileObject *open_the_file(UmFileObject *f, const char *name, const char *mode) {
    if (UmEval_GetRestricted()) {
        UmErr_SetString(UmExc_IOError, "file() constructor not accessible in restricted mode");
        return nullptr;
    }
    errno = 0;
    // Universal newlines are done here, over a binary stream.
    const char *newmode = (strcmp(mode, "U") == 0 || strcmp(mode, "rU") == 0) ? "rb" : mode;
    if (f->f_fp == nullptr && name != nullptr) {
        FILE *fp;
        {
            Unlocked u(f);
            fp = UmOS_FOpen(name, newmode);
        }
        f->f_fp = fp;
        f->f_waitkind = 0;
    }
    if (f->f_fp == nullptr) {
        if (errno == EINVAL)
            UmErr_Format(UmExc_IOError, "invalid mode: %s", mode);
        else
            UmErr_SetFromErrnoWithFilenameObject(UmExc_IOError, f->f_name);
        return nullptr;
    }
    return dircheck(f);
}

// Closes the detached stream fp of f with its close function, the lock
// given up; a stream that waits writes out its buffer first. The close
// function's result, with errno set when it is EOF.
int close_stream(UmFileObject *f, FILE *fp, bool waits) {
    errno = 0;
    if (waits && !waiting_flush(fp)) {
        int err = errno;
        f->f_close(fp);
        errno = err;
        return EOF;
    }
    return f->f_close(fp);
}

UmObject *file_close(UmFileObject *f, UmObject * = nullptr) {
    int sts = 0;
    if (f->f_unlocked_count > 0) {
        UmErr_SetString(UmExc_IOError,
                        "close() called during concurrent operation on the same file object.");
        return nullptr;
    }
    if (f->f_fp != nullptr) {
        // Detached before the lock is released: no other thread may reach
        // the stream while it is being closed.
        bool waits = stream_waits(f);
        FILE *fp = f->f_fp;
        f->f_fp = nullptr;
        if (f->f_close != nullptr) {
            Unlocked u(f);
            sts = close_stream(f, fp, waits);
        }
    }
    UmMem_Free(f->f_setbuf);
    f->f_setbuf = nullptr;
    if (sts == EOF)
        return UmErr_SetFromErrno(UmExc_IOError);
    if (sts != 0)
        return UmInt_FromLong((long)sts);
    Um_RETURN_NONE;
}

void file_dealloc(UmObject *self) {
    UmFileObject *f = as_file(self);
    if (f->weakreflist != nullptr)
        UmObject_ClearWeakRefs(self);
    if (f->f_fp != nullptr && f->f_close != nullptr) {
        bool waits = stream_waits(f);
        FILE *fp = f->f_fp;
        f->f_fp = nullptr;
        int sts;
        int err;
        {
            Unlocked u(f);
            sts = close_stream(f, fp, waits);
            err = errno;
        }
        if (sts == EOF)
            UmSys_WriteStderr("close failed: [Errno %d] %s\n", UmOS_ErrnoToPlatform(err),
                              strerror(err));
    }
    UmMem_Free(f->f_setbuf);
    if (f->f_waitlock != nullptr)
        UmThread_FreeLock(f->f_waitlock);
    Um_XDECREF(f->f_name);
    Um_XDECREF(f->f_mode);
    Um_XDECREF(f->f_encoding);
    drop_readahead(f);
    self->ob_type->tp_free(self);
}

// The text of a name or mode object for repr; names that are not strs are
// shown by their repr.
UmObject *text_of(UmObject *o) {
    if (o == nullptr)
        return UmString_FromString("?");
    if (UmString_Check(o))
        return UmRef::borrow(o).release();
    return UmObject_Repr(o);
}

UmObject *file_repr(UmObject *self) {
    UmFileObject *f = as_file(self);
    const char *state = f->f_fp == nullptr ? "closed" : "open";
    UmRef mode(text_of(f->f_mode));
    if (!mode)
        return nullptr;
    if (f->f_name != nullptr && UmUnicode_Check(f->f_name)) {
        UmRef escname(UmUnicode_AsUnicodeEscapeString(f->f_name));
        if (!escname)
            return nullptr;
        return UmString_FromFormat("<%s file u'%s', mode '%s' at %p>", state,
                                   UmString_AS_STRING(escname.get()),
                                   UmString_AS_STRING(mode.get()), (void *)f);
    }
    UmRef name(text_of(f->f_name));
    if (!name)
        return nullptr;
    return UmString_FromFormat("<%s file '%s', mode '%s' at %p>", state,
                               UmString_AS_STRING(name.get()), UmString_AS_STRING(mode.get()),
                               (void *)f);
}

UmObject *file_seek(UmFileObject *f, UmObject *args) {
    if (f->f_fp == nullptr)
        return err_closed();
    drop_readahead(f);
    int whence = 0;
    UmObject *offobj;
    if (!UmArg_ParseTuple(args, "O|i:seek", &offobj, &whence))
        return nullptr;
    long offset = UmInt_AsLong(offobj);
    if (offset == -1 && UmErr_Occurred())
        return nullptr;
    FILE *fp = f->f_fp;
    StreamTurn turn(f, stream_waits(f));
    int ret;
    {
        Unlocked u(f);
        errno = 0;
        ret = fseeko(fp, (off_t)offset, whence);
    }
    if (ret != 0)
        return ioerror_and_clear(fp);
    f->f_skipnextlf = 0;
    Um_RETURN_NONE;
}

UmObject *position_object(off_t pos) {
    if (pos >= LONG_MIN && pos <= LONG_MAX)
        return UmInt_FromLong((long)pos);
    return UmLong_FromLongLong((UM_LONG_LONG)pos);
}

UmObject *file_truncate(UmFileObject *f, UmObject *args) {
    if (f->f_fp == nullptr)
        return err_closed();
    UmObject *newsizeobj = nullptr;
    if (!UmArg_UnpackTuple(args, "truncate", 0, 1, &newsizeobj))
        return nullptr;
    FILE *fp = f->f_fp;
    // The position is captured first and restored last: flushing after a
    // read may move it, and truncate() must not.
    bool waits = stream_waits(f);
    StreamTurn turn(f, waits);
    off_t initialpos;
    {
        Unlocked u(f);
        errno = 0;
        initialpos = ftello(fp);
    }
    if (initialpos == -1)
        return ioerror_and_clear(fp);
    off_t newsize;
    if (newsizeobj != nullptr) {
        // The size's conversion may run script code.
        turn.release();
        long n = UmInt_AsLong(newsizeobj);
        if (n == -1 && UmErr_Occurred())
            return nullptr;
        newsize = n;
        if (f->f_fp != fp)
            return err_closed();
        if (waits)
            turn.take();
    } else {
        newsize = initialpos;
    }
    int ret;
    {
        Unlocked u(f);
        errno = 0;
        ret = fflush(fp);
    }
    if (ret != 0)
        return ioerror_and_clear(fp);
    {
        Unlocked u(f);
        errno = 0;
        ret = ftruncate(fileno(fp), newsize);
    }
    if (ret != 0)
        return ioerror_and_clear(fp);
    {
        Unlocked u(f);
        errno = 0;
        ret = fseeko(fp, initialpos, SEEK_SET);
    }
    if (ret != 0)
        return ioerror_and_clear(fp);
    Um_RETURN_NONE;
}

UmObject *file_tell(UmFileObject *f, UmObject *) {
    if (f->f_fp == nullptr)
        return err_closed();
    FILE *fp = f->f_fp;
    StreamTurn turn(f, stream_waits(f));
    off_t pos;
    {
        Unlocked u(f);
        errno = 0;
        pos = ftello(fp);
    }
    if (pos == -1)
        return ioerror_and_clear(fp);
    // A CR already delivered as LF: a following LF belongs to it.
    if (f->f_skipnextlf) {
        int c = getc(fp);
        if (c == '\n') {
            pos++;
            f->f_skipnextlf = 0;
        } else if (c != EOF) {
            ungetc(c, fp);
        }
    }
    return position_object(pos);
}

UmObject *file_fileno(UmFileObject *f, UmObject *) {
    if (f->f_fp == nullptr)
        return err_closed();
    return UmInt_FromLong((long)fileno(f->f_fp));
}

UmObject *file_flush(UmFileObject *f, UmObject *) {
    if (f->f_fp == nullptr)
        return err_closed();
    FILE *fp = f->f_fp;
    bool waits = stream_waits(f);
    StreamTurn turn(f, waits);
    int res;
    {
        Unlocked u(f);
        errno = 0;
        res = waits && !waiting_flush(fp) ? EOF : fflush(fp);
    }
    if (res != 0)
        return ioerror_and_clear(fp);
    Um_RETURN_NONE;
}

UmObject *file_isatty(UmFileObject *f, UmObject *) {
    if (f->f_fp == nullptr)
        return err_closed();
    FILE *fp = f->f_fp;
    int res;
    {
        Unlocked u(f);
        res = isatty(fileno(fp));
    }
    return UmBool_FromLong(res);
}

// The size of the next buffer of a whole-file read: the rest of a regular
// file at once, else geometric growth.
uint64_t new_buffersize(UmFileObject *f, uint64_t currentsize) {
    struct stat st;
    if (fstat(fileno(f->f_fp), &st) == 0) {
        off_t end = st.st_size;
        off_t pos = lseek(fileno(f->f_fp), 0, SEEK_CUR);
        if (pos >= 0)
            pos = ftello(f->f_fp);
        if (pos < 0)
            clearerr(f->f_fp);
        if (end > pos && pos >= 0)
            return currentsize + (uint64_t)(end - pos) + 1;
    }
    if (currentsize > kSmallChunk) {
        if (currentsize <= kBigChunk)
            return currentsize + currentsize;
        return currentsize + kBigChunk;
    }
    return currentsize + kSmallChunk;
}

UmObject *file_read(UmFileObject *f, UmObject *args) {
    long bytesrequested = -1;
    if (f->f_fp == nullptr)
        return err_closed();
    if (refuse_if_readahead(f) < 0)
        return nullptr;
    if (!UmArg_ParseTuple(args, "|l:read", &bytesrequested))
        return nullptr;
    bool waits = stream_waits(f);
    StreamTurn turn(f, waits);
    uint64_t buffersize =
        bytesrequested < 0 ? new_buffersize(f, 0) : (uint64_t)bytesrequested;
    if (buffersize > INT_MAX) {
        UmErr_SetString(UmExc_OverflowError,
                        "requested number of bytes is more than a Umbrix string can hold");
        return nullptr;
    }
    UmObject *v = UmString_FromStringAndSize(nullptr, (int)buffersize);
    if (v == nullptr)
        return nullptr;
    FILE *fp = f->f_fp;
    size_t bytesread = 0;
    for (;;) {
        size_t chunksize;
        {
            Unlocked u(f);
            errno = 0;
            chunksize = read_stream(UmString_AS_STRING(v) + bytesread,
                                    (size_t)buffersize - bytesread, fp, f, waits);
        }
        if (chunksize == 0) {
            if (!ferror(fp))
                break;
            clearerr(fp);
            // A non-blocking stream keeps what was read before it would block.
            if (bytesread > 0 && errno == EAGAIN)
                break;
            UmErr_SetFromErrno(UmExc_IOError);
            Um_DECREF(v);
            return nullptr;
        }
        bytesread += chunksize;
        if (bytesread < buffersize) {
            clearerr(fp);
            break;
        }
        if (bytesrequested >= 0)
            break;
        buffersize = new_buffersize(f, buffersize);
        if (buffersize > INT_MAX) {
            UmErr_SetString(UmExc_OverflowError,
                            "requested number of bytes is more than a Umbrix string can hold");
            Um_DECREF(v);
            return nullptr;
        }
        if (_UmString_Resize(&v, (int)buffersize) < 0)
            return nullptr;
    }
    if (bytesread != buffersize)
        _UmString_Resize(&v, (int)bytesread);
    return v;
}

UmObject *file_readinto(UmFileObject *f, UmObject *args) {
    if (f->f_fp == nullptr)
        return err_closed();
    if (refuse_if_readahead(f) < 0)
        return nullptr;
    char *ptr;
    int ntodo;
    if (!UmArg_ParseTuple(args, "w#", &ptr, &ntodo))
        return nullptr;
    UmObject *target = UmTuple_GET_ITEM(args, 0);
    FILE *fp = f->f_fp;
    // Read through a private chunk and copied in with the lock held: while
    // the lock is released another thread may resize the target buffer.
    constexpr int kChunk = 65536;
    int chunksize = ntodo < kChunk ? ntodo : kChunk;
    char *chunk = (char *)UmMem_Malloc(chunksize > 0 ? (size_t)chunksize : 1);
    if (chunk == nullptr)
        return UmErr_NoMemory();
    int ndone = 0;
    bool waits = stream_waits(f);
    StreamTurn turn(f, waits);
    while (ntodo > 0) {
        size_t want = (size_t)(ntodo < chunksize ? ntodo : chunksize);
        size_t nnow;
        {
            Unlocked u(f);
            errno = 0;
            nnow = read_stream(chunk, want, fp, f, waits);
        }
        if (nnow == 0) {
            if (!ferror(fp))
                break;
            UmMem_Free(chunk);
            return ioerror_and_clear(fp);
        }
        void *buf;
        int buflen;
        if (UmObject_AsWriteBuffer(target, &buf, &buflen) < 0) {
            UmMem_Free(chunk);
            return nullptr;
        }
        if (buflen < ndone + (int)nnow)
            nnow = buflen > ndone ? (size_t)(buflen - ndone) : 0;
        memcpy((char *)buf + ndone, chunk, nnow);
        ndone += (int)nnow;
        ntodo -= (int)nnow;
        if (nnow < want)
            break;
    }
    UmMem_Free(chunk);
    return UmInt_FromLong((long)ndone);
}

// Reads one whole line with fgets, which does the scanning: the free part
// of the buffer is filled with LF first, so the first LF after the data
// tells whether fgets stored it (a NUL follows) or it is filler (the NUL
// precedes it, and the data is the stream's last line without LF).
UmObject *getline_via_fgets(UmFileObject *f, FILE *fp) {
    char buf[kMaxBufSize];
    size_t total_v_size = kInitBufSize;
    char *pvfree = buf;
    char *pvend;
    char *p;

    for (;;) {
        size_t nfree;
        {
            Unlocked u(f);
            pvend = buf + total_v_size;
            nfree = (size_t)(pvend - pvfree);
            memset(pvfree, '\n', nfree);
            p = fgets(pvfree, (int)nfree, fp);
        }
        if (p == nullptr) {
            clearerr(fp);
            if (UmErr_CheckSignals())
                return nullptr;
            return UmString_FromStringAndSize(buf, (int)(pvfree - buf));
        }
        p = (char *)memchr(pvfree, '\n', nfree);
        if (p != nullptr) {
            if (p + 1 < pvend && p[1] == '\0')
                ++p;
            else
                --p;
            return UmString_FromStringAndSize(buf, (int)(p - buf));
        }
        // fgets filled the whole part without finding a line end.
        if (pvfree == buf) {
            pvfree = pvend - 1;
            total_v_size = kMaxBufSize;
        } else {
            break;
        }
    }

    // Longer lines continue in a str of their own, growing by a quarter.
    total_v_size = kMaxBufSize << 1;
    UmObject *v = UmString_FromStringAndSize(nullptr, (int)total_v_size);
    if (v == nullptr)
        return nullptr;
    memcpy(UmString_AS_STRING(v), buf, kMaxBufSize - 1);
    pvfree = UmString_AS_STRING(v) + kMaxBufSize - 1;

    for (;;) {
        size_t nfree;
        {
            Unlocked u(f);
            pvend = UmString_AS_STRING(v) + total_v_size;
            nfree = (size_t)(pvend - pvfree);
            memset(pvfree, '\n', nfree);
            p = fgets(pvfree, (int)nfree, fp);
        }
        if (p == nullptr) {
            clearerr(fp);
            if (UmErr_CheckSignals()) {
                Um_DECREF(v);
                return nullptr;
            }
            p = pvfree;
            break;
        }
        p = (char *)memchr(pvfree, '\n', nfree);
        if (p != nullptr) {
            if (p + 1 < pvend && p[1] == '\0')
                ++p;
            else
                --p;
            break;
        }
        size_t prev_v_size = total_v_size;
        total_v_size += total_v_size >> 2;
        if (total_v_size > INT_MAX) {
            UmErr_SetString(UmExc_OverflowError, "line is longer than a Umbrix string can hold");
            Um_DECREF(v);
            return nullptr;
        }
        if (_UmString_Resize(&v, (int)total_v_size) < 0)
            return nullptr;
        pvfree = UmString_AS_STRING(v) + (prev_v_size - 1);
    }
    int used = (int)(p - UmString_AS_STRING(v));
    if ((size_t)used != total_v_size)
        _UmString_Resize(&v, used);
    return v;
}

// The next byte of the locked stream; kWaits: the stream waits
// (stream_waits).
template <bool kWaits>
inline int next_byte(FILE *fp) {
    return kWaits ? waiting_getc(fp) : getc_unlocked(fp);
}

// Reads from the locked stream into [*p, end) up to and including a
// newline, delivering CR and CR LF as LF and adding each kind seen to
// *newlinetypes; *skipnextlf says a CR was the last byte delivered. The
// last byte read, EOF, or 'x' when there was no room.
template <bool kWaits = false>
int read_universal_line(FILE *fp, char **p, char *end, int *newlinetypes, int *skipnextlf) {
    int c = 'x';
    char *buf = *p;
    while (buf != end && (c = next_byte<kWaits>(fp)) != EOF) {
        if (*skipnextlf) {
            *skipnextlf = 0;
            if (c == '\n') {
                // The LF of a CR LF pair whose CR was delivered.
                *newlinetypes |= NEWLINE_CRLF;
                c = next_byte<kWaits>(fp);
                if (c == EOF)
                    break;
            } else {
                *newlinetypes |= NEWLINE_CR;
            }
        }
        if (c == '\r') {
            *skipnextlf = 1;
            c = '\n';
        } else if (c == '\n') {
            *newlinetypes |= NEWLINE_LF;
        }
        *buf++ = (char)c;
        if (c == '\n')
            break;
    }
    if (c == EOF && *skipnextlf)
        *newlinetypes |= NEWLINE_CR;
    *p = buf;
    return c;
}

// Reads from the locked stream into [*p, end) up to and including a
// newline, without translation; the last byte read, EOF, or 'x' when there
// was no room.
template <bool kWaits>
int read_plain_line(FILE *fp, char **p, char *end) {
    int c = 'x';
    char *buf = *p;
    while (buf != end && (c = next_byte<kWaits>(fp)) != EOF) {
        *buf++ = (char)c;
        if (c == '\n')
            break;
    }
    *p = buf;
    return c;
}

// One line of at most n bytes (n <= 0: a whole line), translating newlines
// in universal mode.
UmObject *get_line(UmFileObject *f, int n) {
    FILE *fp = f->f_fp;
    int univ_newline = f->f_univ_newline;
    bool waits = stream_waits(f);

    // fgets would read on past an empty buffer without waiting.
    if (n <= 0 && !univ_newline && !waits)
        return getline_via_fgets(f, fp);
    // The newline state is read in the turn, as another thread's read moves
    // it on.
    StreamTurn turn(f, waits);
    int newlinetypes = f->f_newlinetypes;
    int skipnextlf = f->f_skipnextlf;

    size_t total_v_size = n > 0 ? (size_t)n : 100;
    UmObject *v = UmString_FromStringAndSize(nullptr, (int)total_v_size);
    if (v == nullptr)
        return nullptr;
    char *buf = UmString_AS_STRING(v);
    char *end = buf + total_v_size;

    for (;;) {
        int c = 'x';
        {
            Unlocked u(f);
            flockfile(fp);
            if (univ_newline && waits)
                c = read_universal_line<true>(fp, &buf, end, &newlinetypes, &skipnextlf);
            else if (univ_newline)
                c = read_universal_line<false>(fp, &buf, end, &newlinetypes, &skipnextlf);
            else if (waits)
                c = read_plain_line<true>(fp, &buf, end);
            else
                c = read_plain_line<false>(fp, &buf, end);
            funlockfile(fp);
        }
        f->f_newlinetypes = newlinetypes;
        f->f_skipnextlf = skipnextlf;
        if (c == '\n')
            break;
        if (c == EOF) {
            if (ferror(fp)) {
                UmErr_SetFromErrno(UmExc_IOError);
                clearerr(fp);
                Um_DECREF(v);
                return nullptr;
            }
            clearerr(fp);
            // A handler may use the file.
            turn.release();
            if (UmErr_CheckSignals()) {
                Um_DECREF(v);
                return nullptr;
            }
            break;
        }
        // The buffer is full.
        if (n > 0)
            break;
        size_t used_v_size = total_v_size;
        total_v_size += total_v_size >> 2;
        if (total_v_size > INT_MAX) {
            UmErr_SetString(UmExc_OverflowError, "line is longer than a Umbrix string can hold");
            Um_DECREF(v);
            return nullptr;
        }
        if (_UmString_Resize(&v, (int)total_v_size) < 0)
            return nullptr;
        buf = UmString_AS_STRING(v) + used_v_size;
        end = UmString_AS_STRING(v) + total_v_size;
    }
    size_t used = (size_t)(buf - UmString_AS_STRING(v));
    if (used != total_v_size)
        _UmString_Resize(&v, (int)used);
    return v;
}

UmObject *file_readline(UmFileObject *f, UmObject *args) {
    int n = -1;
    if (f->f_fp == nullptr)
        return err_closed();
    if (refuse_if_readahead(f) < 0)
        return nullptr;
    if (!UmArg_ParseTuple(args, "|i:readline", &n))
        return nullptr;
    if (n == 0)
        return UmString_FromString("");
    if (n < 0)
        n = 0;
    return get_line(f, n);
}

UmObject *file_readlines(UmFileObject *f, UmObject *args) {
    long sizehint = 0;
    if (f->f_fp == nullptr)
        return err_closed();
    if (refuse_if_readahead(f) < 0)
        return nullptr;
    if (!UmArg_ParseTuple(args, "|l:readlines", &sizehint))
        return nullptr;
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;

    char small_buffer[kSmallChunk];
    char *buffer = small_buffer;
    size_t buffersize = kSmallChunk;
    UmRef big_buffer;
    size_t nfilled = 0;
    size_t totalread = 0;
    bool shortread = false;
    FILE *fp = f->f_fp;
    bool waits = stream_waits(f);
    StreamTurn turn(f, waits);

    for (;;) {
        size_t nread;
        if (shortread) {
            nread = 0;
        } else {
            {
                Unlocked u(f);
                errno = 0;
                nread = read_stream(buffer + nfilled, buffersize - nfilled, fp, f, waits);
            }
            shortread = nread < buffersize - nfilled;
        }
        if (nread == 0) {
            sizehint = 0;
            if (!ferror(fp))
                break;
            return ioerror_and_clear(fp);
        }
        totalread += nread;
        char *p = (char *)memchr(buffer + nfilled, '\n', nread);
        if (p == nullptr) {
            // The line needs a larger buffer.
            nfilled += nread;
            buffersize *= 2;
            if (buffersize > INT_MAX) {
                UmErr_SetString(UmExc_OverflowError,
                                "line is longer than a Umbrix string can hold");
                return nullptr;
            }
            if (!big_buffer) {
                big_buffer.reset(UmString_FromStringAndSize(nullptr, (int)buffersize));
                if (!big_buffer)
                    return nullptr;
                buffer = UmString_AS_STRING(big_buffer.get());
                memcpy(buffer, small_buffer, nfilled);
            } else {
                UmObject *b = big_buffer.release();
                if (_UmString_Resize(&b, (int)buffersize) < 0)
                    return nullptr;
                big_buffer.reset(b);
                buffer = UmString_AS_STRING(b);
            }
            continue;
        }
        char *end = buffer + nfilled + nread;
        char *q = buffer;
        do {
            p++;
            UmRef line(UmString_FromStringAndSize(q, (int)(p - q)));
            if (!line || UmList_Append(list.get(), line.get()) != 0)
                return nullptr;
            q = p;
            p = (char *)memchr(q, '\n', (size_t)(end - q));
        } while (p != nullptr);
        // The incomplete rest moves to the start.
        nfilled = (size_t)(end - q);
        memmove(buffer, q, nfilled);
        if (sizehint > 0 && totalread >= (size_t)sizehint)
            break;
    }
    if (nfilled != 0) {
        UmObject *line = UmString_FromStringAndSize(buffer, (int)nfilled);
        if (line == nullptr)
            return nullptr;
        if (sizehint > 0) {
            // The hint was reached inside a line: the line is completed.
            UmObject *rest = get_line(f, 0);
            if (rest == nullptr) {
                Um_DECREF(line);
                return nullptr;
            }
            UmString_Concat(&line, rest);
            Um_DECREF(rest);
            if (line == nullptr)
                return nullptr;
        }
        int err = UmList_Append(list.get(), line);
        Um_DECREF(line);
        if (err != 0)
            return nullptr;
    }
    return list.release();
}

UmObject *file_write(UmFileObject *f, UmObject *args) {
    if (f->f_fp == nullptr)
        return err_closed();
    const char *s;
    int n;
    if (!UmArg_ParseTuple(args, f->f_binary ? "s#" : "t#", &s, &n))
        return nullptr;
    // A buffer of another object may be resized by a thread that runs while
    // the lock is released, so its bytes are copied first; str and unicode
    // bytes are immutable.
    UmObject *arg = UmTuple_GET_ITEM(args, 0);
    char *copy = nullptr;
    if (!UmString_Check(arg) && !UmUnicode_Check(arg)) {
        copy = (char *)UmMem_Malloc(n > 0 ? (size_t)n : 1);
        if (copy == nullptr)
            return UmErr_NoMemory();
        memcpy(copy, s, (size_t)n);
        s = copy;
    }
    UmRef hold = UmRef::borrow(arg);
    f->f_softspace = 0;
    FILE *fp = f->f_fp;
    bool waits = stream_waits(f);
    StreamTurn turn(f, waits);
    size_t n2;
    {
        Unlocked u(f);
        errno = 0;
        n2 = waits ? waiting_fwrite(s, (size_t)n, fp) : fwrite(s, 1, (size_t)n, fp);
    }
    UmMem_Free(copy);
    if (n2 != (size_t)n)
        return ioerror_and_clear(fp);
    Um_RETURN_NONE;
}

UmObject *file_writelines(UmFileObject *f, UmObject *seq) {
    if (f->f_fp == nullptr)
        return err_closed();
    bool islist = UmList_Check(seq);
    UmRef it;
    UmRef list;
    if (!islist) {
        it.reset(UmObject_GetIter(seq));
        if (!it) {
            UmErr_SetString(UmExc_TypeError, "writelines() requires an iterable argument");
            return nullptr;
        }
        // Reused for every chunk.
        list.reset(UmList_New(kWritelinesChunk));
        if (!list)
            return nullptr;
    }
    for (int index = 0;; index += kWritelinesChunk) {
        int j;
        if (islist) {
            list.reset(UmList_GetSlice(seq, index, index + kWritelinesChunk));
            if (!list)
                return nullptr;
            j = UmList_GET_SIZE(list.get());
        } else {
            for (j = 0; j < kWritelinesChunk; j++) {
                UmObject *line = UmIter_Next(it.get());
                if (line == nullptr) {
                    if (UmErr_Occurred())
                        return nullptr;
                    break;
                }
                UmList_SetItem(list.get(), j, line);
            }
        }
        if (j == 0)
            break;

        // The whole chunk becomes strs before any of it is written.
        for (int i = 0; i < j; i++) {
            UmObject *v = UmList_GET_ITEM(list.get(), i);
            if (UmString_Check(v))
                continue;
            const char *buffer;
            int len;
            int failed;
            if (f->f_binary) {
                failed = UmObject_AsReadBuffer(v, (const void **)&buffer, &len);
                if (failed) {
                    UmErr_Clear();
                    failed = UmObject_AsCharBuffer(v, &buffer, &len);
                }
            } else {
                failed = UmObject_AsCharBuffer(v, &buffer, &len);
            }
            if (failed) {
                UmErr_SetString(UmExc_TypeError,
                                "writelines() argument must be a sequence of strings");
                return nullptr;
            }
            UmObject *line = UmString_FromStringAndSize(buffer, len);
            if (line == nullptr)
                return nullptr;
            UmList_SetItem(list.get(), i, line);
        }

        // Iterating and converting ran script code, which may have closed
        // the file.
        FILE *fp = f->f_fp;
        if (fp == nullptr)
            return err_closed();
        f->f_softspace = 0;
        bool failed = false;
        bool waits = stream_waits(f);
        StreamTurn turn(f, waits);
        {
            Unlocked u(f);
            errno = 0;
            for (int i = 0; i < j; i++) {
                UmObject *line = UmList_GET_ITEM(list.get(), i);
                const char *s = UmString_AS_STRING(line);
                size_t len = (size_t)UmString_GET_SIZE(line);
                if ((waits ? waiting_fwrite(s, len, fp) : fwrite(s, 1, len, fp)) != len) {
                    failed = true;
                    break;
                }
            }
        }
        if (failed)
            return ioerror_and_clear(fp);
        if (j < kWritelinesChunk)
            break;
    }
    Um_RETURN_NONE;
}

UmObject *file_xreadlines(UmFileObject *f, UmObject *) {
    if (f->f_fp == nullptr)
        return err_closed();
    Um_INCREF(f);
    return (UmObject *)f;
}

UmObject *file_getiter(UmObject *self) {
    if (as_file(self)->f_fp == nullptr)
        return err_closed();
    Um_INCREF(self);
    return self;
}

// Fills the read-ahead buffer when it is empty. The bytes are read into a
// private block and attached once the lock is held again, so a thread that
// drops the buffer meanwhile frees nothing that is being written.
int readahead(UmFileObject *f, int bufsize) {
    if (f->f_buf != nullptr) {
        if (f->f_bufend - f->f_bufptr >= 1)
            return 0;
        drop_readahead(f);
    }
    char *buf = (char *)UmMem_Malloc((size_t)bufsize);
    if (buf == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    FILE *fp = f->f_fp;
    bool waits = stream_waits(f);
    size_t chunksize;
    {
        Unlocked u(f);
        errno = 0;
        chunksize = read_stream(buf, (size_t)bufsize, fp, f, waits);
    }
    if (chunksize == 0 && ferror(fp)) {
        UmMem_Free(buf);
        ioerror_and_clear(fp);
        return -1;
    }
    drop_readahead(f);
    f->f_buf = buf;
    f->f_bufptr = buf;
    f->f_bufend = buf + chunksize;
    return 0;
}

// A line from the read-ahead buffer, preceded by skip bytes that the
// callers fill; an empty result (skip 0) at the end of the stream.
UmObject *readahead_get_line_skip(UmFileObject *f, int skip, int bufsize) {
    if (f->f_buf == nullptr && readahead(f, bufsize) < 0)
        return nullptr;
    int len = (int)(f->f_bufend - f->f_bufptr);
    if (len == 0)
        return UmString_FromStringAndSize(nullptr, skip);
    char *bufptr = (char *)memchr(f->f_bufptr, '\n', (size_t)len);
    if (bufptr != nullptr) {
        bufptr++;
        len = (int)(bufptr - f->f_bufptr);
        if (skip > INT_MAX - len) {
            UmErr_SetString(UmExc_OverflowError, "line is longer than a Umbrix string can hold");
            return nullptr;
        }
        UmObject *s = UmString_FromStringAndSize(nullptr, skip + len);
        if (s == nullptr)
            return nullptr;
        memcpy(UmString_AS_STRING(s) + skip, f->f_bufptr, (size_t)len);
        f->f_bufptr = bufptr;
        if (bufptr == f->f_bufend)
            drop_readahead(f);
        return s;
    }
    // No line end yet: the buffered bytes are detached, and the rest of the
    // line is read into a larger buffer behind them.
    if (skip > INT_MAX - len || bufsize > INT_MAX - (bufsize >> 2)) {
        UmErr_SetString(UmExc_OverflowError, "line is longer than a Umbrix string can hold");
        return nullptr;
    }
    bufptr = f->f_bufptr;
    char *buf = f->f_buf;
    f->f_buf = nullptr;
    UmObject *s = readahead_get_line_skip(f, skip + len, bufsize + (bufsize >> 2));
    if (s != nullptr)
        memcpy(UmString_AS_STRING(s) + skip, bufptr, (size_t)len);
    UmMem_Free(buf);
    return s;
}

UmObject *file_iternext(UmObject *self) {
    UmFileObject *f = as_file(self);
    if (f->f_fp == nullptr)
        return err_closed();
    // In one turn: the read-ahead buffer is the stream's too.
    StreamTurn turn(f, stream_waits(f));
    UmObject *l = readahead_get_line_skip(f, 0, kReadaheadBufsize);
    if (l == nullptr || UmString_GET_SIZE(l) == 0) {
        Um_XDECREF(l);
        return nullptr;
    }
    return l;
}

UmObject *get_closed(UmObject *self, void *) {
    return UmBool_FromLong(as_file(self)->f_fp == nullptr);
}

UmObject *get_newlines(UmObject *self, void *) {
    switch (as_file(self)->f_newlinetypes) {
    case NEWLINE_UNKNOWN:
        Um_RETURN_NONE;
    case NEWLINE_CR:
        return UmString_FromString("\r");
    case NEWLINE_LF:
        return UmString_FromString("\n");
    case NEWLINE_CR | NEWLINE_LF:
        return Um_BuildValue("(ss)", "\r", "\n");
    case NEWLINE_CRLF:
        return UmString_FromString("\r\n");
    case NEWLINE_CR | NEWLINE_CRLF:
        return Um_BuildValue("(ss)", "\r", "\r\n");
    case NEWLINE_LF | NEWLINE_CRLF:
        return Um_BuildValue("(ss)", "\n", "\r\n");
    case NEWLINE_CR | NEWLINE_LF | NEWLINE_CRLF:
        return Um_BuildValue("(sss)", "\r", "\n", "\r\n");
    default:
        UmErr_Format(UmExc_SystemError, "Unknown newlines value 0x%x\n",
                     as_file(self)->f_newlinetypes);
        return nullptr;
    }
}

UmObject *file_new(UmTypeObject *type, UmObject *, UmObject *) {
    // One shared str names every file before initialisation.
    static UmObject *not_yet_string = nullptr;
    if (not_yet_string == nullptr) {
        not_yet_string = UmString_FromString("<uninitialized file>");
        if (not_yet_string == nullptr)
            return nullptr;
    }
    UmObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        UmFileObject *f = as_file(self);
        Um_INCREF(not_yet_string);
        f->f_name = not_yet_string;
        Um_INCREF(not_yet_string);
        f->f_mode = not_yet_string;
        Um_INCREF(Um_None);
        f->f_encoding = Um_None;
        f->weakreflist = nullptr;
    }
    return self;
}

int file_init(UmObject *self, UmObject *args, UmObject *kwds) {
    UmFileObject *foself = as_file(self);
    static const char *const kwlist[] = {"name", "mode", "buffering", nullptr};
    char *name = nullptr;
    const char *mode = "r";
    int bufsize = -1;
    UmObject *o_name;
    int ret = 0;

    if (foself->f_fp != nullptr) {
        // Reinitialising an open file closes it first.
        UmObject *closeresult = file_close(foself);
        if (closeresult == nullptr)
            return -1;
        Um_DECREF(closeresult);
    }
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "et|si:file", kwlist,
                                     Um_FileSystemDefaultEncoding, &name, &mode, &bufsize))
        return -1;
    // Parsed again for the name as the object given.
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "O|si:file", kwlist, &o_name, &mode, &bufsize) ||
        fill_file_fields(foself, nullptr, o_name, mode, fclose) == nullptr ||
        open_the_file(foself, name, mode) == nullptr) {
        ret = -1;
    } else {
        foself->f_setbuf = nullptr;
        UmFile_SetBufSize(self, bufsize);
    }
    UmMem_Free(name);
    return ret;
}

#define FILE_METH(f) UmCFunction_CAST(f)

UmMethodDef file_methods[] = {
    {"readline", FILE_METH(file_readline), METH_VARARGS,
     "readline([size]) -> next line from the file, as a string.\n\n"
     "Retain newline.  A non-negative size argument limits the maximum\n"
     "number of bytes to return (an incomplete line may be returned then).\n"
     "Return an empty string at EOF."},
    {"read", FILE_METH(file_read), METH_VARARGS,
     "read([size]) -> read at most size bytes, returned as a string.\n\n"
     "If the size argument is negative or omitted, read until EOF is reached.\n"
     "Notice that when in non-blocking mode, less data than what was requested\n"
     "may be returned, even if no size parameter was given."},
    {"write", FILE_METH(file_write), METH_VARARGS,
     "write(str) -> None.  Write string str to file.\n\n"
     "Note that due to buffering, flush() or close() may be needed before\n"
     "the file on disk reflects the data written."},
    {"fileno", FILE_METH(file_fileno), METH_NOARGS,
     "fileno() -> integer \"file descriptor\".\n\n"
     "This is needed for lower-level file interfaces, such os.read()."},
    {"seek", FILE_METH(file_seek), METH_VARARGS,
     "seek(offset[, whence]) -> None.  Move to new file position.\n\n"
     "Argument offset is a byte count.  Optional argument whence defaults to\n"
     "0 (offset from start of file, offset should be >= 0); other values are 1\n"
     "(move relative to current position, positive or negative), and 2 (move\n"
     "relative to end of file, usually negative, although many platforms allow\n"
     "seeking beyond the end of a file).  If the file is opened in text mode,\n"
     "only offsets returned by tell() are legal.  Use of other offsets causes\n"
     "undefined behavior."},
    {"truncate", FILE_METH(file_truncate), METH_VARARGS,
     "truncate([size]) -> None.  Truncate the file to at most size bytes.\n\n"
     "Size defaults to the current file position, as returned by tell()."},
    {"tell", FILE_METH(file_tell), METH_NOARGS,
     "tell() -> current file position, an integer (may be a long integer)."},
    {"readinto", FILE_METH(file_readinto), METH_VARARGS,
     "readinto() -> Undocumented.  Don't use this; it may go away."},
    {"readlines", FILE_METH(file_readlines), METH_VARARGS,
     "readlines([size]) -> list of strings, each a line from the file.\n\n"
     "Call readline() repeatedly and return a list of the lines so read.\n"
     "The optional size argument, if given, is an approximate bound on the\n"
     "total number of bytes in the lines returned."},
    {"xreadlines", FILE_METH(file_xreadlines), METH_NOARGS,
     "xreadlines() -> returns self.\n\n"
     "For backward compatibility. File objects now include the performance\n"
     "optimizations previously implemented in the xreadlines module."},
    {"writelines", FILE_METH(file_writelines), METH_O,
     "writelines(sequence_of_strings) -> None.  Write the strings to the file.\n\n"
     "Note that newlines are not added.  The sequence can be any iterable object\n"
     "producing strings. This is equivalent to calling write() for each string."},
    {"flush", FILE_METH(file_flush), METH_NOARGS,
     "flush() -> None.  Flush the internal I/O buffer."},
    {"close", FILE_METH(file_close), METH_NOARGS,
     "close() -> None or (perhaps) an integer.  Close the file.\n\n"
     "Sets data attribute .closed to True.  A closed file cannot be used for\n"
     "further I/O operations.  close() may be called more than once without\n"
     "error.  Some kinds of file objects (for example, opened by popen())\n"
     "may return an exit status upon closing."},
    {"isatty", FILE_METH(file_isatty), METH_NOARGS,
     "isatty() -> true or false.  True if the file is connected to a tty device."},
    {nullptr, nullptr, 0, nullptr},
};

UmMemberDef file_memberlist[] = {
    {"softspace", T_INT, UM_MEMBER_OFFSET(UmFileObject, f_softspace), 0,
     "flag indicating that a space needs to be printed; used by print"},
    {"mode", T_OBJECT, UM_MEMBER_OFFSET(UmFileObject, f_mode), READONLY,
     "file mode ('r', 'U', 'w', 'a', possibly with 'b' or '+' added)"},
    {"name", T_OBJECT, UM_MEMBER_OFFSET(UmFileObject, f_name), READONLY, "file name"},
    {"encoding", T_OBJECT, UM_MEMBER_OFFSET(UmFileObject, f_encoding), READONLY, "file encoding"},
    {nullptr, 0, 0, 0, nullptr},
};

UmGetSetDef file_getsetlist[] = {
    {"closed", get_closed, nullptr, "True if the file is closed", nullptr},
    {"newlines", get_newlines, nullptr, "end-of-line convention used in this file", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char file_doc[] =
    "file(name[, mode[, buffering]]) -> file object\n"
    "\n"
    "Open a file.  The mode can be 'r', 'w' or 'a' for reading (default),\n"
    "writing or appending.  The file will be created if it doesn't exist\n"
    "when opened for writing or appending; it will be truncated when\n"
    "opened for writing.  Add a 'b' to the mode for binary files.\n"
    "Add a '+' to the mode to allow simultaneous reading and writing.\n"
    "If the buffering argument is given, 0 means unbuffered, 1 means line\n"
    "buffered, and larger numbers specify the buffer size.\n"
    "Add a 'U' to mode to open the file for input with universal newline\n"
    "support.  Any line ending in the input file will be seen as a '\\n'\n"
    "in Umbrix.  Also, a file so opened gains the attribute 'newlines';\n"
    "the value for this attribute is one of None (no newline read yet),\n"
    "'\\r', '\\n', '\\r\\n' or a tuple containing all the newline types seen.\n"
    "\n"
    "'U' cannot be combined with 'w' or '+' mode.\n"
    "\n"
    "Note:  open() is an alias for file().";

}  // namespace

UmTypeObject UmFile_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "file",
    .tp_basicsize = sizeof(UmFileObject),
    .tp_itemsize = 0,
    .tp_dealloc = file_dealloc,
    .tp_repr = file_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = file_doc,
    .tp_weaklistoffset = offsetof(UmFileObject, weakreflist),
    .tp_iter = file_getiter,
    .tp_iternext = file_iternext,
    .tp_methods = file_methods,
    .tp_members = file_memberlist,
    .tp_getset = file_getsetlist,
    .tp_init = file_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = file_new,
    .tp_free = UmObject_Del,
};

UmObject *UmFile_FromFile(FILE *fp, char *name, char *mode, int (*close)(FILE *)) {
    UmObject *o = file_new(&UmFile_Type, nullptr, nullptr);
    if (o == nullptr)
        return nullptr;
    UmRef o_name(UmString_FromString(name));
    if (!o_name || fill_file_fields(as_file(o), fp, o_name.get(), mode, close) == nullptr) {
        Um_DECREF(o);
        return nullptr;
    }
    return o;
}

UmObject *UmFile_FromString(char *name, char *mode) {
    UmObject *o = UmFile_FromFile(nullptr, name, mode, fclose);
    if (o != nullptr && open_the_file(as_file(o), name, mode) == nullptr) {
        Um_DECREF(o);
        return nullptr;
    }
    return o;
}

void UmFile_SetBufSize(UmObject *f, int bufsize) {
    if (bufsize < 0 || f == nullptr || !UmFile_Check(f))
        return;
    UmFileObject *file = as_file(f);
    if (file->f_fp == nullptr)
        return;
    int type;
    switch (bufsize) {
    case 0:
        type = _IONBF;
        break;
    case 1:
        type = _IOLBF;
        bufsize = (int)kSmallChunk;
        break;
    default:
        type = _IOFBF;
        break;
    }
    fflush(file->f_fp);
    // The stream moves to the new buffer before the old one is freed.
    char *old = file->f_setbuf;
    char *buf = nullptr;
    if (type != _IONBF)
        buf = (char *)UmMem_Malloc((size_t)bufsize);
    setvbuf(file->f_fp, buf, type, (size_t)bufsize);
    file->f_setbuf = buf;
    UmMem_Free(old);
}

int UmFile_SetEncoding(UmObject *f, const char *enc) {
    UmObject *str = UmString_FromString(enc);
    if (str == nullptr)
        return 0;
    UmFileObject *file = as_file(f);
    UmObject *old = file->f_encoding;
    file->f_encoding = str;
    Um_XDECREF(old);
    return 1;
}

FILE *UmFile_AsFile(UmObject *f) {
    if (f == nullptr || !UmFile_Check(f))
        return nullptr;
    return as_file(f)->f_fp;
}

UmObject *UmFile_Name(UmObject *f) {
    if (f == nullptr || !UmFile_Check(f))
        return nullptr;
    return as_file(f)->f_name;
}

UmObject *UmFile_GetLine(UmObject *f, int n) {
    UmObject *result;
    if (f == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (UmFile_Check(f)) {
        if (as_file(f)->f_fp == nullptr)
            return err_closed();
        if (refuse_if_readahead(as_file(f)) < 0)
            return nullptr;
        result = get_line(as_file(f), n);
    } else {
        UmRef reader(UmObject_GetAttrString(f, "readline"));
        if (!reader)
            return nullptr;
        UmRef args(n <= 0 ? UmTuple_New(0) : Um_BuildValue("(i)", n));
        if (!args)
            return nullptr;
        result = UmEval_CallObject(reader.get(), args.get());
        if (result != nullptr && !UmString_Check(result) && !UmUnicode_Check(result)) {
            Um_DECREF(result);
            UmErr_SetString(UmExc_TypeError, "object.readline() returned non-string");
            return nullptr;
        }
    }
    if (n < 0 && result != nullptr && UmString_Check(result)) {
        int len = UmString_GET_SIZE(result);
        if (len == 0) {
            Um_DECREF(result);
            UmErr_SetString(UmExc_EOFError, "EOF when reading a line");
            return nullptr;
        }
        if (UmString_AS_STRING(result)[len - 1] == '\n') {
            // Shortened in place only when nobody else can see the str.
            if (UmString_CheckExact(result) && result->ob_refcnt == 1 &&
                !UmString_CHECK_INTERNED(result)) {
                _UmString_Resize(&result, len - 1);
            } else {
                UmObject *v = UmString_FromStringAndSize(UmString_AS_STRING(result), len - 1);
                Um_DECREF(result);
                result = v;
            }
        }
    }
    if (n < 0 && result != nullptr && UmUnicode_Check(result)) {
        int len = UmUnicode_GET_SIZE(result);
        if (len == 0) {
            Um_DECREF(result);
            UmErr_SetString(UmExc_EOFError, "EOF when reading a line");
            return nullptr;
        }
        if (UmUnicode_AS_UNICODE(result)[len - 1] == '\n') {
            UmObject *v = UmUnicode_FromUnicode(UmUnicode_AS_UNICODE(result), len - 1);
            Um_DECREF(result);
            result = v;
        }
    }
    return result;
}

int UmFile_SoftSpace(UmObject *f, int newflag) {
    int oldflag = 0;
    if (f == nullptr) {
        // Nothing to do.
    } else if (UmFile_Check(f)) {
        oldflag = as_file(f)->f_softspace;
        as_file(f)->f_softspace = newflag;
    } else {
        UmObject *v = UmObject_GetAttrString(f, "softspace");
        if (v == nullptr) {
            UmErr_Clear();
        } else {
            if (UmInt_Check(v))
                oldflag = (int)UmInt_AsLong(v);
            Um_DECREF(v);
        }
        v = UmInt_FromLong((long)newflag);
        if (v == nullptr) {
            UmErr_Clear();
        } else {
            if (UmObject_SetAttrString(f, "softspace", v) != 0)
                UmErr_Clear();
            Um_DECREF(v);
        }
    }
    return oldflag;
}

namespace {

// UmObject_Print of v into a block from malloc (*text, *n bytes; the
// caller frees it): 0, or -1 with the error set and nothing to free.
int print_to_memory(UmObject *v, int flags, char **text, size_t *n) {
    *text = nullptr;
    FILE *memory = open_memstream(text, n);
    if (memory == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    int ret = UmObject_Print(v, memory, flags);
    if (fclose(memory) != 0 && ret == 0) {
        UmErr_NoMemory();
        ret = -1;
    }
    if (ret != 0) {
        free(*text);
        *text = nullptr;
    }
    return ret;
}

// UmObject_Print of v to f's stream, which waits. The text is made first
// and then written as one piece. A str printed raw is its own text; a
// number and an object without a print slot print as their str (raw) or
// repr, as UmObject_Print prints them; any other object is printed in
// memory by its print slot. As UmObject_Print: 0, or -1 with the error set.
int print_waiting(UmFileObject *f, UmObject *v, int flags) {
    FILE *fp = f->f_fp;
    const char *text;
    size_t n;
    char *printed = nullptr;
    if (UmErr_CheckSignals())
        return -1;
    UmRef converted;
    char digits[32];
    if (UmInt_CheckExact(v)) {
        // The int print slot's own text.
        n = (size_t)snprintf(digits, sizeof digits, "%ld", UmInt_AS_LONG(v));
        text = digits;
    } else {
        if (!(UmString_CheckExact(v) && (flags & UM_PRINT_RAW)) &&
            (v->ob_type->tp_print == nullptr || UmBool_Check(v) || UmFloat_CheckExact(v))) {
            converted.reset((flags & UM_PRINT_RAW) ? UmObject_Str(v) : UmObject_Repr(v));
            if (!converted)
                return -1;
            v = converted.get();
            flags = UM_PRINT_RAW;
        }
        if (UmString_CheckExact(v) && (flags & UM_PRINT_RAW)) {
            text = UmString_AS_STRING(v);
            n = (size_t)UmString_GET_SIZE(v);
        } else if (print_to_memory(v, flags, &printed, &n) < 0) {
            return -1;
        } else {
            text = printed;
        }
    }
    // Script code run for the text may have closed the file.
    if (f->f_fp != fp) {
        free(printed);
        err_closed();
        return -1;
    }
    UmRef hold = UmRef::borrow(v);
    Written written = write_holding_lock(f, text, n, false);
    free(printed);
    if (written != Written::all) {
        UmErr_SetFromErrno(UmExc_IOError);
        return -1;
    }
    return 0;
}

}  // namespace

int UmFile_WriteObject(UmObject *v, UmObject *f, int flags) {
    if (f == nullptr) {
        UmErr_SetString(UmExc_TypeError, "writeobject with NULL file");
        return -1;
    }
    if (v == nullptr)
        return UmFile_WriteString("<NULL>", f);
    if (UmFile_Check(f)) {
        UmFileObject *file = as_file(f);
        if (file->f_fp == nullptr) {
            err_closed();
            return -1;
        }
        UmRef hold = UmRef::borrow(f);
        UmObject *enc = file->f_encoding;
        UmRef value;
        if ((flags & UM_PRINT_RAW) && UmUnicode_Check(v) && enc != nullptr && enc != Um_None &&
            UmString_Check(enc)) {
            value.reset(UmUnicode_AsEncodedString(v, UmString_AS_STRING(enc), "strict"));
            if (!value)
                return -1;
        } else {
            value = UmRef::borrow(v);
        }
        // The stream is taken after the codec ran. Printing runs script code
        // of its own (str, repr, the items of containers), which must not
        // close the stream under the print: close() is refused meanwhile, as
        // during any other operation in progress on it.
        FILE *fp = file->f_fp;
        if (fp == nullptr) {
            err_closed();
            return -1;
        }
        file->f_unlocked_count++;
        int ret = stream_waits(file) ? print_waiting(file, value.get(), flags)
                                     : UmObject_Print(value.get(), fp, flags);
        file->f_unlocked_count--;
        return ret;
    }
    UmRef writer(UmObject_GetAttrString(f, "write"));
    if (!writer)
        return -1;
    UmRef value;
    if (flags & UM_PRINT_RAW) {
        if (UmUnicode_Check(v))
            value = UmRef::borrow(v);
        else
            value.reset(UmObject_Str(v));
    } else {
        value.reset(UmObject_Repr(v));
    }
    if (!value)
        return -1;
    UmRef args(UmTuple_Pack(1, value.get()));
    if (!args)
        return -1;
    UmRef result(UmEval_CallObject(writer.get(), args.get()));
    return result ? 0 : -1;
}

int UmFile_WriteString(const char *s, UmObject *f) {
    if (f == nullptr) {
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_SystemError, "null file for UmFile_WriteString");
        return -1;
    }
    if (UmFile_Check(f)) {
        FILE *fp = UmFile_AsFile(f);
        if (fp == nullptr) {
            err_closed();
            return -1;
        }
        if (!stream_waits(as_file(f))) {
            fputs(s, fp);
            return 0;
        }
        // The text is the caller's, which another thread could free while
        // this one waits.
        Written written = write_holding_lock(as_file(f), s, strlen(s), true);
        return written == Written::no_memory ? -1 : 0;
    }
    if (UmErr_Occurred())
        return -1;
    UmRef v(UmString_FromString(s));
    if (!v)
        return -1;
    return UmFile_WriteObject(v.get(), f, UM_PRINT_RAW);
}

// A turn is known to be the parent's by the count of forks at its taking.
void _UmFile_AfterFork(void) { forks++; }

int UmObject_AsFileDescriptor(UmObject *o) {
    int fd;
    if (UmInt_Check(o)) {
        fd = (int)UmInt_AsLong(o);
    } else if (UmLong_Check(o)) {
        fd = (int)UmLong_AsLong(o);
    } else {
        UmRef meth(UmObject_GetAttrString(o, "fileno"));
        if (!meth) {
            UmErr_SetString(UmExc_TypeError, "argument must be an int, or have a fileno() method.");
            return -1;
        }
        UmRef fno(UmEval_CallObject(meth.get(), nullptr));
        if (!fno)
            return -1;
        if (UmInt_Check(fno.get())) {
            fd = (int)UmInt_AsLong(fno.get());
        } else if (UmLong_Check(fno.get())) {
            fd = (int)UmLong_AsLong(fno.get());
        } else {
            UmErr_SetString(UmExc_TypeError, "fileno() returned a non-integer");
            return -1;
        }
    }
    if (fd < 0) {
        UmErr_Format(UmExc_ValueError, "file descriptor cannot be a negative integer (%i)", fd);
        return -1;
    }
    return fd;
}

// Reads a line like fgets; with no file object, or one in universal mode,
// CR and CR LF are delivered as LF.
namespace {

// Reads one line as Um_UniversalNewlineFgets does, with the newline state of
// fobj (or none); the count of bytes stored before the terminating NUL.
int universal_fgets(char *buf, int n, FILE *stream, UmObject *fobj) {
    char *p = buf;
    int c;
    int newlinetypes = 0;
    int skipnextlf = 0;
    if (fobj != nullptr) {
        newlinetypes = as_file(fobj)->f_newlinetypes;
        skipnextlf = as_file(fobj)->f_skipnextlf;
    }
    flockfile(stream);
    // One byte of the buffer is kept for the terminating NUL.
    c = read_universal_line(stream, &p, buf + n - 1, &newlinetypes, &skipnextlf);
    funlockfile(stream);
    *p = '\0';
    if (fobj != nullptr) {
        as_file(fobj)->f_newlinetypes = newlinetypes;
        as_file(fobj)->f_skipnextlf = skipnextlf;
    } else if (skipnextlf) {
        // Without an object the flag cannot be kept: the next byte is
        // looked at now.
        c = getc(stream);
        if (c != '\n' && c != EOF)
            ungetc(c, stream);
    }
    return (int)(p - buf);
}

}  // namespace

char *Um_UniversalNewlineFgets(char *buf, int n, FILE *stream, UmObject *fobj) {
    if (n <= 0)
        return nullptr;
    if (fobj != nullptr) {
        if (!UmFile_Check(fobj)) {
            errno = ENXIO;
            return nullptr;
        }
        if (!as_file(fobj)->f_univ_newline)
            return fgets(buf, n, stream);
    }
    return universal_fgets(buf, n, stream, fobj) > 0 ? buf : nullptr;
}

int _Um_UniversalNewlineGetLine(char *buf, int n, FILE *stream) {
    return n > 0 ? universal_fgets(buf, n, stream, nullptr) : 0;
}

// CR and CR LF to LF in place over the nread bytes at buf; the count kept.
// skipnextlf says that the last byte so far was a CR (whose LF, if it comes
// next, is dropped); newlinetypes collects the kinds of line end seen.
size_t Um_UniversalNewlineTranslate(char *buf, size_t nread, int *skipnextlf, int *newlinetypes) {
    const char *src = buf;
    char *dst = buf;
    int skip = *skipnextlf;
    int types = *newlinetypes;
    while (nread--) {
        char c = *src++;
        if (c == '\r') {
            // A CR right after a CR ends a line of its own.
            if (skip)
                types |= NEWLINE_CR;
            *dst++ = '\n';
            skip = 1;
        } else if (skip && c == '\n') {
            skip = 0;
            types |= NEWLINE_CRLF;
        } else {
            if (c == '\n')
                types |= NEWLINE_LF;
            else if (skip)
                types |= NEWLINE_CR;
            *dst++ = c;
            skip = 0;
        }
    }
    *skipnextlf = skip;
    *newlinetypes = types;
    return static_cast<size_t>(dst - buf);
}

// Reads up to n bytes, translating newlines in universal mode; the count of
// bytes stored. A dropped LF makes room for one more byte, so the buffer is
// filled unless the stream ends.
size_t Um_UniversalNewlineFread(char *buf, size_t n, FILE *stream, UmObject *fobj) {
    if (fobj == nullptr || !UmFile_Check(fobj)) {
        errno = ENXIO;
        return 0;
    }
    return read_stream(buf, n, stream, as_file(fobj), false);
}

namespace {

size_t read_stream(char *buf, size_t n, FILE *stream, UmFileObject *f, bool waits) {
    auto fill = [stream, waits](char *dst, size_t k) {
        return waits ? waiting_fread(dst, k, stream) : fread(dst, 1, k, stream);
    };
    if (!f->f_univ_newline)
        return fill(buf, n);
    char *dst = buf;
    int newlinetypes = f->f_newlinetypes;
    int skipnextlf = f->f_skipnextlf;
    while (n) {
        size_t nread = fill(dst, n);
        if (nread == 0)
            break;
        bool shortread = nread != n;
        size_t kept = Um_UniversalNewlineTranslate(dst, nread, &skipnextlf, &newlinetypes);
        dst += kept;
        n -= kept;  // a dropped LF makes room for one more byte
        if (shortread) {
            if (skipnextlf && feof(stream))
                newlinetypes |= NEWLINE_CR;
            break;
        }
    }
    f->f_newlinetypes = newlinetypes;
    f->f_skipnextlf = skipnextlf;
    return (size_t)(dst - buf);
}

}  // namespace
