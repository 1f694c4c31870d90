// The bz2 module: bzip2 compression over libbzip2. BZ2File reads and
// writes compressed files; BZ2Compressor and BZ2Decompressor work on data
// in pieces; compress and decompress on whole strings.
//
// Every library call runs with the interpreter lock released. Each object
// has a lock of its own, held for the whole of a method, so that two
// threads never drive one library stream; a file method that script code
// calls while another of its methods holds the lock on the same thread
// fails instead of waiting for itself. A file may hold several streams
// one after another (as `cat a.bz2 b.bz2` or parallel compressors make):
// reading goes on into each next one, as the bzip2 tool does.
#define UM_SOURCE_FILE "Modules/bz2module"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "structmember.h"

#include <bzlib.h>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The growth rule of output buffers.
long long bz2_new_buffersize(long long size) {
    // A buffer that starts at 16384 goes to 32768, 65536, 131072, 262144, 524288 and 1048576, then
    // on by 524288 at a time, to 1572864 and so forth. Doubling keeps regrowths few in the middle
    // range; the fixed step limits the slack of large outputs.
    if (size <= 16384)
        return size + 16384;
    if (size <= 524288)
        return size * 2;
    return size + 524288;
}

// Sets the exception of a library result code that the caller did not
// expect. Codes outside the library's error table (no error, positive
// codes) are a RuntimeError here: the caller fails with an exception set.
void bz2_catch_error(int bzerror) {
    switch (bzerror) {
    case BZ_CONFIG_ERROR:
        UmErr_SetString(UmExc_SystemError, "the bz2 library was not compiled correctly");
        break;
    case BZ_PARAM_ERROR:
        UmErr_SetString(UmExc_ValueError, "the bz2 library has received wrong parameters");
        break;
    case BZ_MEM_ERROR:
        UmErr_NoMemory();
        break;
    // A wrong stream header and a damaged body end in the same IOError. A caller for which a wrong
    // header is no error must look for BZ_DATA_ERROR_MAGIC before it comes here, as read_streams
    // does for data after the last stream.
    case BZ_DATA_ERROR:
    case BZ_DATA_ERROR_MAGIC:
        UmErr_SetString(UmExc_IOError, "invalid data stream");
        break;
    case BZ_IO_ERROR:
        UmErr_SetString(UmExc_IOError, "unknown IO error");
        break;
    case BZ_UNEXPECTED_EOF:
        UmErr_SetString(UmExc_EOFError,
                        "compressed file ended before the logical end-of-stream was detected");
        break;
    case BZ_SEQUENCE_ERROR:
        UmErr_SetString(UmExc_RuntimeError, "wrong sequence of bz2 library commands used");
        break;
    default:
        UmErr_Format(UmExc_RuntimeError, "unknown bz2 error %d", bzerror);
        break;
    }
}

// The bytes the library has put out since `before` (its 64-bit counter).
long long total_out(const bz_stream &bzs) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
    // undefined. A high half of 1 and a low half of 5 give 4294967301.
    return static_cast<long long>(bzs.total_out_hi32) << 32 | bzs.total_out_lo32;
}

// Points the stream's output at the part of the buffer after `used` bytes.
void point_output(bz_stream *bzs, UmOutputBuffer &out, long long used) {
    // The buffer's address is read again on each call, so a caller has to come here after growing
    // the buffer. With a size of 32768 and 16384 bytes used, the library is given the last 16384
    // bytes.
    bzs->next_out = out.data() + used;
    bzs->avail_out = static_cast<unsigned int>(out.size() - used);
}

// Grows the output by the growth rule, keeping `used` bytes. -1 with
// MemoryError (the buffer released) when it cannot.
int grow_output(bz_stream *bzs, UmOutputBuffer &out, long long used) {
    // The new size follows from the whole present size, not from `used`, so a call makes the
    // buffer larger even when part of it is still free.
    if (out.grow_to(bz2_new_buffersize(out.size())) < 0)
        return -1;
    // Growing may move the bytes, and next_out would still point into the old block. It has to be
    // set before the next library call.
    point_output(bzs, out, used);
    return 0;
}

// Waits for the object's lock with the interpreter lock released and
// holds it for the scope. Objects made without their initialiser have no
// lock; `ok()` is false then.
class ObjectLock {
public:
    explicit ObjectLock(UmThreadLock lock) : lock_(lock) {
        if (lock_ != nullptr) {
            // The interpreter lock must be given up while waiting: the thread that holds the
            // object's lock needs the interpreter lock back to finish its method, so waiting with
            // it held would stop both threads for good.
            UmUnlockedScope unlocked;
            UmThread_AcquireLock(lock_, WAIT_LOCK);
        }
    }
    ~ObjectLock() {
        if (lock_ != nullptr)
            UmThread_ReleaseLock(lock_);
    }
    ObjectLock(const ObjectLock &) = delete;
    ObjectLock &operator=(const ObjectLock &) = delete;
    bool ok() const { return lock_ != nullptr; }

private:
    UmThreadLock lock_;
};

UmThreadLock new_lock() {
    // Null comes back together with the exception, so callers return their own failure value
    // without setting another error.
    UmThreadLock lock = UmThread_AllocateLock();
    if (lock == nullptr)
        UmErr_SetString(UmExc_MemoryError, "unable to allocate lock");
    return lock;
}

bool check_level(int compresslevel) {
    // 1 and 9 pass, 0 and 10 do not. Both initialisers that take a level call this before they
    // change any state, so a bad level leaves an object that was already set up as it was.
    if (compresslevel < 1 || compresslevel > 9) {
        UmErr_SetString(UmExc_ValueError, "compresslevel must be between 1 and 9");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// BZ2File

enum { MODE_CLOSED = 0, MODE_READ = 1, MODE_READ_EOF = 2, MODE_WRITE = 3 };

// The first size of most output buffers here and the most that skip_forward reads at once. It
// equals the lower limit of the growth rule, so the first growth doubles such a buffer.
constexpr int kChunkSize = 16384;
// The first size of the buffer that iteration reads into. A line that does not fit makes the
// following buffers a quarter larger each.
constexpr int kReadAheadSize = 8192;


// A zero-filled record stands for a closed file: MODE_CLOSED is 0, and the lock, the handle and
// the file are null. The methods count on this when __init__ has not run.
struct bz2_file {
    UmObject_HEAD
    UmObject *file;
    // A malloc block owned by the object, or null. The bytes from f_bufptr up to f_bufend are not
    // handed out yet. Those two pointers mean something only while f_buf is set, or right after
    // fill_readahead made all three null at the end of the data.
    char *f_buf;
    char *f_bufend;
    char *f_bufptr;
    // Belongs to the print statement, which reaches it through the `softspace` attribute; write
    // and writelines set it back to 0.
    int f_softspace;
    int f_univ_newline;
    // NEWLINE_* bits of the line endings met since __init__; they add up and are what the
    // `newlines` attribute shows.
    int f_newlinetypes;
    // Set when the last byte read was a CR that was given out as LF. An LF that comes next belongs
    // to it and is dropped, even if another method reads it.
    int f_skipnextlf;
    // Null while the file is closed, and also when reading has gone past the last stream and
    // next_stream has closed the reader, although the mode is then MODE_READ_EOF.
    BZFILE *fp;
    FILE *rawfp;  // the underlying file's stream
    int stream_ended;  // the last read ended a stream; the next starts on reading
    int fresh_stream;  // no byte of the current stream (after the first) came yet
    // MODE_READ_EOF still counts as open for reading: reads give empty results, and seek can go
    // back to MODE_READ through rewind.
    int mode;
    // Counts uncompressed bytes. When reading, these are the bytes left after newline translation,
    // and they include what the read-ahead buffer took from the library, whether or not it was
    // handed out.
    long long pos;
    // The uncompressed length, or -1 until the end of the data has been reached once. It outlives
    // a rewind, so a later seek from the end need not read everything again.
    long long size;
    UmThreadLock lock;  // made by the first __init__, kept until deallocation
    UmThreadState *lock_owner;  // the thread that holds `lock`, or null
};

bz2_file *F(UmObject *op) { return reinterpret_cast<bz2_file *>(op); }

// Opens a reader on the file's stream, handing it the bytes already read
// past the end of the stream before. Without the interpreter lock.
void open_reader(bz2_file *f, int *bzerror, char *unused, int nunused) {
    // Both flags describe the reader that is being replaced. Because fresh_stream is cleared here,
    // read_streams can set it only after next_stream has returned.
    f->stream_ended = 0;
    f->fresh_stream = 0;
    f->fp = BZ2_bzReadOpen(bzerror, f->rawfp, 0, 0, unused, nunused);
    if (*bzerror != BZ_OK) {
        BZ2_bzReadClose(bzerror, f->fp);
        f->fp = nullptr;
    }
}

// At the end of one stream: true with a reader on the next one when the
// file goes on; false at the true end (*bzerror BZ_STREAM_END, no reader
// left) or with the library's error. Without the interpreter lock.
bool next_stream(bz2_file *f, int *bzerror) {
    void *unused;
    int nunused;
    char rest[BZ_MAX_UNUSED];
    int err;
    BZ2_bzReadGetUnused(&err, f->fp, &unused, &nunused);
    if (err != BZ_OK) {
        *bzerror = err;
        return false;
    }
    // The unused bytes lie in the handle's own buffer, which BZ2_bzReadClose frees, so they are
    // copied out first. BZ_MAX_UNUSED is the size of that buffer, so `rest` can hold them all.
    memcpy(rest, unused, static_cast<size_t>(nunused));
    BZ2_bzReadClose(&err, f->fp);
    f->fp = nullptr;
    // With no bytes left over, the next stream, if there is one, starts at the stdio position. One
    // byte is read to find out, because a reader opened on an exhausted file would report an
    // unexpected end of file where the data just ended normally.
    if (nunused == 0) {
        int c = getc(f->rawfp);
        if (c == EOF) {
            *bzerror = BZ_STREAM_END;
            return false;
        }
        // The byte belongs to the header of the next stream, so it goes back for the new reader to
        // find.
        ungetc(c, f->rawfp);
    }
    // The library copies the bytes in `rest` into the new handle, so the local array may go away
    // on return.
    open_reader(f, bzerror, rest, nunused);
    return *bzerror == BZ_OK;
}

// Reads up to n uncompressed bytes, going on across stream boundaries.
// *bzerror is BZ_OK when n bytes came, BZ_STREAM_END at the end of the
// data, or the library's error. Data after the last stream that is not a
// stream at all ends the data, as the bzip2 tool ignores it. A reader
// that has gone past the end (no handle) gives nothing more. Without the
// interpreter lock.
int read_streams(bz2_file *f, int *bzerror, char *buf, int n) {
    int got = 0;
    for (;;) {
        // next_stream leaves no handle at the true end, so asking again gives 0 bytes and
        // BZ_STREAM_END instead of passing a null handle to the library.
        if (f->fp == nullptr) {
            *bzerror = BZ_STREAM_END;
            return got;
        }
        if (f->stream_ended) {
            // The last read ended a stream exactly: the next one starts.
            f->stream_ended = 0;
            if (!next_stream(f, bzerror))
                return got;
            // Set after next_stream, since open_reader clears it. It stays set until the new
            // stream gives its first byte, and tells trailing data apart from a first stream with
            // a bad header, which remains an error.
            f->fresh_stream = 1;
        }
        // Take two streams of 3 and 5 bytes and n = 10. The first round gives 3 bytes and ends its
        // stream, the second asks for the other 7 and gets 5, and the third finds the end of the
        // file: 8 bytes with BZ_STREAM_END.
        int r = BZ2_bzRead(bzerror, f->fp, buf + got, n - got);
        // Bytes gathered from earlier streams in this call are still returned. The reader stays
        // open here and is closed later by close, a rewind or deallocation.
        if (*bzerror == BZ_DATA_ERROR_MAGIC && f->fresh_stream) {
            *bzerror = BZ_STREAM_END;
            return got;
        }
        if (*bzerror != BZ_OK && *bzerror != BZ_STREAM_END)
            return got;
        // Reached only with BZ_OK or BZ_STREAM_END, the two results for which the count from the
        // library is valid.
        got += r;
        if (r > 0)
            f->fresh_stream = 0;
        if (*bzerror == BZ_OK)
            return got;
        // Only remembered here. The next stream is looked for when more bytes are wanted, either
        // in the next round or in the next call.
        f->stream_ended = 1;
        // The caller got all it asked for, and the end of one stream need not be the end of the
        // data, so BZ_OK is reported. If nothing follows, the next call says so.
        if (got == n) {
            *bzerror = BZ_OK;
            return got;
        }
    }
}

// Reads n bytes, translating CR and CR LF to LF when the file reads
// universal newlines. Without the interpreter lock.
int bz2_univ_newline_translate(int *bzerror, char *buf, int n, bz2_file *f) {
    if (!f->f_univ_newline)
        return read_streams(f, bzerror, buf, n);
    char *dst = buf;
    // Both values start from the file's fields and go back there at the end, so a CR LF that is
    // split between two calls is still seen as one line ending.
    int newlinetypes = f->f_newlinetypes;
    int skipnextlf = f->f_skipnextlf;
    while (n) {
        // With n = 4 and the data "a\r\nbc", the first read takes "a\r\nb" and keeps "a\nb", which
        // is 3 bytes. One byte is still wanted, so a second round reads "c".
        int nread = read_streams(f, bzerror, dst, n);
        // Compared before n is reduced: fewer bytes than asked for means the end of the data or an
        // error, while a smaller `kept` only means that an LF was dropped.
        bool shortread = nread != n;
        int kept = static_cast<int>(
            Um_UniversalNewlineTranslate(dst, static_cast<size_t>(nread), &skipnextlf, &newlinetypes));
        dst += kept;
        n -= kept;  // a dropped LF makes room for one more byte
        if (shortread) {
            // The data ended right after a CR, so no LF can follow and the CR was a line ending of
            // its own. At an error this stays open.
            if (skipnextlf && *bzerror == BZ_STREAM_END)
                newlinetypes |= NEWLINE_CR;
            break;
        }
    }
    f->f_newlinetypes = newlinetypes;
    f->f_skipnextlf = skipnextlf;
    return static_cast<int>(dst - buf);
}

// Reaching the end of the data.
void reached_end(bz2_file *f) {
    // The bytes of the last read must already be in pos, or size would come out too small and
    // seeks from the end would land in the wrong place.
    f->size = f->pos;
    f->mode = MODE_READ_EOF;
}

// One line straight from the library, one byte per call: at most n bytes
// when n > 0. A new str, or null.
UmObject *bz2_get_line(bz2_file *f, int n) {
    // With a limit the buffer is exactly n bytes, so a full buffer is the limit reached. Without
    // one it starts at 100 bytes and grows to 125, 156, 195 and so on.
    long long total_v_size = n > 0 ? n : 100;
    UmOutputBuffer v(static_cast<int>(total_v_size));
    if (!v.ok())
        return nullptr;
    long long used = 0;
    int bzerror = BZ_OK;
    int univ_newline = f->f_univ_newline;
    for (;;) {
        bool line_done = false;
        long long stored = 0;
        {
            UmUnlockedScope unlocked;
            // Worked out again in each round, since the growth at the bottom of the loop may have
            // moved the buffer.
            char *buf = v.data() + used;
            char *end = v.data() + total_v_size;
            int newlinetypes = f->f_newlinetypes;
            int skipnextlf = f->f_skipnextlf;
            while (buf != end) {
                char c;
                // One byte at a time, so that the library's position ends right behind the line
                // feed and nothing has to be kept for the next method.
                int got = read_streams(f, &bzerror, &c, 1);
                if (got == 0)
                    break;
                if (univ_newline) {
                    if (skipnextlf) {
                        skipnextlf = 0;
                        if (c == '\n') {
                            // The LF of a CR LF: the CR was given as LF already.
                            newlinetypes |= NEWLINE_CRLF;
                            if (bzerror != BZ_OK)
                                break;
                            // The dropped LF is neither stored nor counted, so it uses up nothing
                            // of a size limit.
                            continue;
                        }
                        // The byte after a CR was not an LF, so that CR was a line ending by
                        // itself. The byte is then handled like any other.
                        newlinetypes |= NEWLINE_CR;
                    }
                    if (c == '\r') {
                        // The line ends at once, without waiting to see whether an LF follows. The
                        // flag is saved in the file, and the next read drops that LF.
                        skipnextlf = 1;
                        c = '\n';
                    } else if (c == '\n') {
                        newlinetypes |= NEWLINE_LF;
                    }
                }
                *buf++ = c;
                stored++;
                if (c == '\n') {
                    line_done = true;
                    break;
                }
                if (bzerror != BZ_OK)
                    break;
            }
            // The last CR of the data has no byte after it that could settle its kind, so it is
            // counted here.
            if (univ_newline && bzerror == BZ_STREAM_END && skipnextlf)
                newlinetypes |= NEWLINE_CR;
            f->f_newlinetypes = newlinetypes;
            f->f_skipnextlf = skipnextlf;
            // Kept as an offset, not as a pointer, so that it stays right when the buffer moves.
            used = buf - v.data();
        }
        f->pos += stored;
        // A last line without a line feed is returned as it is, and an empty str means that
        // nothing was left.
        if (bzerror == BZ_STREAM_END) {
            reached_end(f);
            break;
        }
        if (bzerror != BZ_OK) {
            bz2_catch_error(bzerror);
            return nullptr;
        }
        // With a limit and no line feed, the inner loop ended because n bytes were stored, so the
        // incomplete line is the result.
        if (line_done || n > 0)
            break;
        // The buffer is full: a quarter more.
        total_v_size += total_v_size >> 2;
        if (total_v_size > INT_MAX) {
            UmErr_SetString(UmExc_OverflowError, "line is longer than a Umbrix string can hold");
            return nullptr;
        }
        if (v.grow_to(total_v_size) < 0)
            return nullptr;
    }
    return v.finish(static_cast<int>(used));
}

void drop_readahead(bz2_file *f) {
    // The other two pointers keep their old values, which is why the code tests f_buf before it
    // uses them.
    free(f->f_buf);
    f->f_buf = nullptr;
}

// Fills the read-ahead buffer with up to bufsize bytes. 0, or -1.
int fill_readahead(bz2_file *f, int bufsize) {
    if (f->f_buf != nullptr) {
        // Bytes that have not been handed out stay; a new fill would lose them.
        if (f->f_bufend - f->f_bufptr >= 1)
            return 0;
        drop_readahead(f);
    }
    // f_buf is null at this point, so both pointers become null and the caller sees a length of 0,
    // its sign for the end of the data.
    if (f->mode == MODE_READ_EOF) {
        f->f_bufptr = f->f_buf;
        f->f_bufend = f->f_buf;
        return 0;
    }
    f->f_buf = static_cast<char *>(malloc(static_cast<size_t>(bufsize)));
    if (f->f_buf == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    int bzerror;
    // A full buffer comes back unless the data ended or an error occurred, so a short or empty
    // buffer without an error goes together with MODE_READ_EOF.
    int chunksize = um_without_lock([&] { return bz2_univ_newline_translate(&bzerror, f->f_buf, bufsize, f); });
    f->pos += chunksize;
    if (bzerror == BZ_STREAM_END) {
        reached_end(f);
    } else if (bzerror != BZ_OK) {
        // After an error, the bytes read before it are dropped along with the buffer, and f_buf is
        // null again, so the next call starts a new fill.
        bz2_catch_error(bzerror);
        drop_readahead(f);
        return -1;
    }
    f->f_bufptr = f->f_buf;
    f->f_bufend = f->f_buf + chunksize;
    return 0;
}

// The next line from the read-ahead buffer, in a new str whose first
// `skip` bytes the caller fills.
UmObject *bz2_readahead_get_line(bz2_file *f, int skip, int bufsize) {
    if (f->f_buf == nullptr && fill_readahead(f, bufsize) < 0)
        return nullptr;
    // 0 means the end of the data. The result is then just the `skip` bytes that the callers
    // further out fill in: nothing at the outermost level, or the last line without its line feed.
    int len = static_cast<int>(f->f_bufend - f->f_bufptr);
    if (len == 0)
        return UmString_FromStringAndSize(nullptr, skip);
    char *bufptr = static_cast<char *>(memchr(f->f_bufptr, '\n', static_cast<size_t>(len)));
    if (bufptr != nullptr) {
        bufptr++;
        len = static_cast<int>(bufptr - f->f_bufptr);
        if (len > INT_MAX - skip)
            return UmErr_NoMemory();
        UmObject *s = UmString_FromStringAndSize(nullptr, skip + len);
        if (s == nullptr)
            return nullptr;
        memcpy(UmString_AS_STRING(s) + skip, f->f_bufptr, static_cast<size_t>(len));
        // The rest of the buffer stays for the next call. A buffer used up to its last byte is
        // freed, since a null f_buf is what makes the next call fill one.
        f->f_bufptr = bufptr;
        if (bufptr == f->f_bufend)
            drop_readahead(f);
        return s;
    }
    // No line feed: the line goes on in a bigger buffer.
    if (len > INT_MAX - skip)
        return UmErr_NoMemory();
    // This call takes the block over. With f_buf null, the call below fills a new one instead of
    // freeing the bytes that are still needed here, and this call frees the block afterwards, also
    // on failure.
    bufptr = f->f_bufptr;
    char *buf = f->f_buf;
    f->f_buf = nullptr;
    // 8192 grows to 10240 and then 12800, so the depth of the recursion rises slowly even for very
    // long lines.
    long long bigger = static_cast<long long>(bufsize) + (bufsize >> 2);
    // The innermost call knows the full length and makes the str; each level then copies its own
    // piece. With "abc" buffered and "de\n" to come, the inner call gets skip = 3, makes 6 bytes
    // and puts "de\n" at 3, and this one puts "abc" at 0.
    UmObject *s = bz2_readahead_get_line(f, skip + len,
                                            bigger > INT_MAX ? INT_MAX : static_cast<int>(bigger));
    if (s != nullptr)
        memcpy(UmString_AS_STRING(s) + skip, bufptr, static_cast<size_t>(len));
    free(buf);
    return s;
}

// The mode checks shared by the reading methods: true when reading may go
// on; false with the error set, or with *eof set at the end of the data.
bool ready_to_read(bz2_file *self, bool *eof) {
    *eof = false;
    // The caller has to look at *eof when this returns false. At the end of the data no exception
    // is set, and the caller returns its empty result.
    switch (self->mode) {
    case MODE_READ:
        return true;
    case MODE_READ_EOF:
        *eof = true;
        return false;
    case MODE_CLOSED:
        UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
        return false;
    default:
        UmErr_SetString(UmExc_IOError, "file is not ready for reading");
        return false;
    }
}

bool ready_to_write(bz2_file *self) {
    // A file open for reading, at its end or not, falls under the default and gives an IOError.
    switch (self->mode) {
    case MODE_WRITE:
        return true;
    case MODE_CLOSED:
        UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
        return false;
    default:
        UmErr_SetString(UmExc_IOError, "file is not ready for writing");
        return false;
    }
}

UmObject *closed_error() {
    UmErr_SetString(UmExc_ValueError, "I/O operation on closed file");
    return nullptr;
}

// Holds the file's lock for the scope, waiting for it with the interpreter
// lock released. Script code that a method runs while it holds the lock (an
// item of writelines, a finaliser run by the collector) may call the file
// again on the same thread: that call fails instead of waiting for itself,
// so close and __init__ never end the library handle under the method
// that is using it. `ok()` is false with the error set: ValueError for a
// file that was never initialised, IOError for such a call.
class FileLock {
public:
    FileLock(bz2_file *f, const char *method) {
        if (f->lock == nullptr) {
            closed_error();
            return;
        }
        UmThreadState *me = UmThreadState_GET();
        // Tested with the interpreter lock held. The field can equal this thread only if this
        // thread put it there further up its own call stack; another thread's value leads to the
        // wait below.
        if (f->lock_owner == me) {
            UmErr_Format(UmExc_IOError,
                         "%s() called during concurrent operation on the same file object.", method);
            return;
        }
        {
            UmUnlockedScope unlocked;
            UmThread_AcquireLock(f->lock, WAIT_LOCK);
        }
        // Set once the lock is held and the interpreter lock is back, so no other script thread
        // can see a half-made change. f_ is set last and tells the destructor that there is
        // something to release.
        f->lock_owner = me;
        f_ = f;
    }
    ~FileLock() {
        if (f_ != nullptr) {
            // Cleared before the release: afterwards another thread may hold the lock, and its own
            // entry would be wiped out.
            f_->lock_owner = nullptr;
            UmThread_ReleaseLock(f_->lock);
        }
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool ok() const { return f_ != nullptr; }

private:
    bz2_file *f_ = nullptr;
};

UmObject *bz2file_read(UmObject *op, UmObject *args) {
    bz2_file *self = F(op);
    long bytesrequested = -1;
    if (!UmArg_ParseTuple(args, "|l:read", &bytesrequested))
        return nullptr;
    FileLock lock(self, "read");
    if (!lock.ok())
        return nullptr;
    bool eof;
    if (!ready_to_read(self, &eof))
        return eof ? UmString_FromString("") : nullptr;
    long long buffersize = bytesrequested < 0 ? kChunkSize : bytesrequested;
    UmOutputBuffer ret(static_cast<int>(buffersize));
    if (!ret.ok())
        return nullptr;
    long long bytesread = 0;
    for (;;) {
        int bzerror;
        // Only the library and plain memory are touched in here. Exceptions are set after the
        // call, when the interpreter lock is held again.
        int chunksize = um_without_lock([&] {
            return bz2_univ_newline_translate(&bzerror, ret.data() + bytesread,
                                        static_cast<int>(buffersize - bytesread), self);
        });
        self->pos += chunksize;
        bytesread += chunksize;
        if (bzerror == BZ_STREAM_END) {
            reached_end(self);
            break;
        }
        // Bytes that this call read before the error are dropped with the buffer, though pos has
        // already moved past them.
        if (bzerror != BZ_OK) {
            bz2_catch_error(bzerror);
            return nullptr;
        }
        // One pass is enough for a given size, because the helper comes back with fewer bytes only
        // at the end of the data or at an error.
        if (bytesrequested >= 0)
            break;
        // Reading to the end, and the buffer is full: it grows from 16384 to 32768 and onwards,
        // and the next pass writes after the bytes already there.
        buffersize = bz2_new_buffersize(buffersize);
        if (ret.grow_to(buffersize) < 0)
            return nullptr;
    }
    return ret.finish(static_cast<int>(bytesread));
}

UmObject *bz2file_readline(UmObject *op, UmObject *args) {
    bz2_file *self = F(op);
    int sizehint = -1;
    if (!UmArg_ParseTuple(args, "|i:readline", &sizehint))
        return nullptr;
    FileLock lock(self, "readline");
    if (!lock.ok())
        return nullptr;
    bool eof;
    if (!ready_to_read(self, &eof))
        return eof ? UmString_FromString("") : nullptr;
    // Answered here because bz2_get_line takes 0 to mean "no limit". The mode was checked first,
    // so a closed file still fails.
    if (sizehint == 0)
        return UmString_FromString("");
    return bz2_get_line(self, sizehint < 0 ? 0 : sizehint);
}

UmObject *bz2file_readlines(UmObject *op, UmObject *args) {
    bz2_file *self = F(op);
    long sizehint = 0;
    if (!UmArg_ParseTuple(args, "|l:readlines", &sizehint))
        return nullptr;
    FileLock lock(self, "readlines");
    if (!lock.ok())
        return nullptr;
    bool eof;
    if (!ready_to_read(self, &eof))
        return eof ? UmList_New(0) : nullptr;
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    long long buffersize = kChunkSize;
    UmOutputBuffer buffer(kChunkSize);
    if (!buffer.ok())
        return nullptr;
    // The number of bytes at the start of the buffer that belong to a line whose end has not come
    // yet.
    long long nfilled = 0;
    long long totalread = 0;
    bool shortread = false;
    for (;;) {
        int bzerror;
        int nread = um_without_lock([&] {
            return bz2_univ_newline_translate(&bzerror, buffer.data() + nfilled,
                                        static_cast<int>(buffersize - nfilled), self);
        });
        self->pos += nread;
        if (bzerror == BZ_STREAM_END) {
            reached_end(self);
            // Nothing new came, so what is left in the buffer is the last line. sizehint is set to
            // 0 so that the code after the loop does not try to read more of it.
            if (nread == 0) {
                sizehint = 0;
                break;
            }
            shortread = true;
        } else if (bzerror != BZ_OK) {
            bz2_catch_error(bzerror);
            return nullptr;
        }
        totalread += nread;
        // Only the new bytes are searched: the nfilled bytes before them are the start of an
        // unfinished line and hold no line feed.
        char *p = static_cast<char *>(memchr(buffer.data() + nfilled, '\n', static_cast<size_t>(nread)));
        if (p == nullptr) {
            // The line goes on: a buffer twice the size.
            nfilled += nread;
            if (shortread) {
                sizehint = 0;
                break;
            }
            // The read filled the buffer completely, or shortread would be set. Doubling, 16384 to
            // 32768 for instance, therefore leaves room for the next read.
            buffersize *= 2;
            if (buffersize > INT_MAX) {
                UmErr_SetString(UmExc_OverflowError,
                                "line is longer than a Umbrix string can hold");
                return nullptr;
            }
            if (buffer.grow_to(buffersize) < 0)
                return nullptr;
            continue;
        }
        char *end = buffer.data() + nfilled + nread;
        // q is the start of a line and p its line feed. The first line starts at the buffer's
        // beginning and so includes the part kept from earlier rounds.
        char *q = buffer.data();
        do {
            p++;
            UmRef line(UmString_FromStringAndSize(q, static_cast<int>(p - q)));
            if (!line || UmList_Append(list.get(), line.get()) < 0)
                return nullptr;
            q = p;
            p = static_cast<char *>(memchr(q, '\n', static_cast<size_t>(end - q)));
        } while (p != nullptr);
        // The incomplete last line moves to the start.
        nfilled = end - q;
        memmove(buffer.data(), q, static_cast<size_t>(nfilled));
        // This is tested before shortread, so sizehint may still be positive when the data has
        // ended as well; the mode check after the loop covers that case.
        if (sizehint > 0 && totalread >= sizehint)
            break;
        if (shortread) {
            sizehint = 0;
            break;
        }
    }
    if (nfilled != 0) {
        UmObject *line = UmString_FromStringAndSize(buffer.data(), static_cast<int>(nfilled));
        if (line == nullptr)
            return nullptr;
        // Completes the line that the hint cut off, so the list ends with a whole line. That is
        // why the lines may add up to more than the hint.
        if (sizehint > 0 && self->mode == MODE_READ) {
            // The hint stopped reading inside a line: the rest of it.
            UmObject *rest = bz2_get_line(self, 0);
            if (rest == nullptr) {
                Um_DECREF(line);
                return nullptr;
            }
            // Takes over `rest` and leaves `line` null when it fails, so neither needs a release
            // here.
            UmString_ConcatAndDel(&line, rest);
            if (line == nullptr)
                return nullptr;
        }
        int err = UmList_Append(list.get(), line);
        Um_DECREF(line);
        if (err != 0)
            return nullptr;
    }
    // Hands the reference to the caller; the earlier returns leave the list to UmRef, which
    // releases it.
    return list.release();
}

UmObject *bz2file_write(UmObject *op, UmObject *args) {
    bz2_file *self = F(op);
    const char *buf;
    int len;
    if (!UmArg_ParseTuple(args, "s#:write", &buf, &len))
        return nullptr;
    FileLock lock(self, "write");
    if (!lock.ok())
        return nullptr;
    if (!ready_to_write(self))
        return nullptr;
    self->f_softspace = 0;
    int bzerror;
    um_without_lock([&] {
        // The library compresses into its own buffers and may write nothing to the file yet. The
        // end of the stream is written by BZ2_bzWriteClose when the file is closed.
        BZ2_bzWrite(&bzerror, self->fp, const_cast<char *>(buf), len);
        return 0;
    });
    self->pos += len;
    if (bzerror != BZ_OK) {
        bz2_catch_error(bzerror);
        return nullptr;
    }
    Um_RETURN_NONE;
}

UmObject *bz2file_writelines(UmObject *op, UmObject *seq) {
    constexpr int CHUNKSIZE = 1000;
    bz2_file *self = F(op);
    // Held while the iterable runs its script code, too. If that code calls a locking method of
    // this file on the same thread, it gets an IOError.
    FileLock lock(self, "writelines");
    if (!lock.ok())
        return nullptr;
    if (!ready_to_write(self))
        return nullptr;
    bool islist = UmList_Check(seq);
    UmRef iter;
    if (!islist) {
        iter = UmRef(UmObject_GetIter(seq));
        if (!iter) {
            UmErr_SetString(UmExc_TypeError, "writelines() requires an iterable argument");
            return nullptr;
        }
    }
    // Work goes in chunks of 1000: 2500 items make rounds of 1000, 1000 and 500, and 2000 items
    // make two full rounds and an empty one, which ends the loop.
    for (int index = 0;; index += CHUNKSIZE) {
        UmRef list;
        if (islist) {
            // The slice is a separate list with its own references, so the items stay alive while
            // they are written without the interpreter lock, even if another thread changes the
            // caller's list.
            list = UmRef(UmList_GetSlice(seq, index, index + CHUNKSIZE));
            if (!list)
                return nullptr;
        } else {
            list = UmRef(UmList_New(0));
            if (!list)
                return nullptr;
            for (int i = 0; i < CHUNKSIZE; i++) {
                UmRef line(UmIter_Next(iter.get()));
                if (!line) {
                    // A null item is either the end of the iterable or an exception raised by it;
                    // only the error indicator tells which. At the end, the short list is still
                    // written below.
                    if (UmErr_Occurred())
                        return nullptr;
                    break;
                }
                if (UmList_Append(list.get(), line.get()) < 0)
                    return nullptr;
            }
        }
        int j = UmList_GET_SIZE(list.get());
        // Every item is a str, or made one from its character buffer.
        for (int i = 0; i < j; i++) {
            UmObject *v = UmList_GET_ITEM(list.get(), i);
            // The whole chunk is converted before any of it is written, since the conversion needs
            // the interpreter lock. A bad item thus keeps its own chunk from being written, but
            // earlier chunks are already in the stream.
            if (!UmString_Check(v)) {
                const char *buffer;
                int len;
                if (UmObject_AsCharBuffer(v, &buffer, &len)) {
                    UmErr_SetString(UmExc_TypeError,
                                    "writelines() argument must be a sequence of strings");
                    return nullptr;
                }
                UmObject *line = UmString_FromStringAndSize(buffer, len);
                if (line == nullptr)
                    return nullptr;
                UmList_SetItem(list.get(), i, line);
            }
        }
        self->f_softspace = 0;
        int bzerror = BZ_OK;
        {
            UmUnlockedScope unlocked;
            // Stops at the first failure. Only strings that the library accepted are added to pos.
            for (int i = 0; i < j && bzerror == BZ_OK; i++) {
                UmObject *line = UmList_GET_ITEM(list.get(), i);
                int len = UmString_GET_SIZE(line);
                BZ2_bzWrite(&bzerror, self->fp, UmString_AS_STRING(line), len);
                if (bzerror == BZ_OK)
                    self->pos += len;
            }
        }
        if (bzerror != BZ_OK) {
            bz2_catch_error(bzerror);
            return nullptr;
        }
        if (j < CHUNKSIZE)
            break;
    }
    Um_RETURN_NONE;
}

// Reads and drops up to `count` bytes (all of them when count < 0).
// 0, or -1 with the error set.
int skip_forward(bz2_file *self, long long count) {
    // Seeking decompresses into this array and throws the bytes away. Newline translation runs as
    // in a normal read, so the distance is measured in the same bytes as pos.
    char buffer[kChunkSize];
    while (count != 0 && self->mode == MODE_READ) {
        // A count of 40000 is read as 16384, 16384 and 7232.
        int readsize = count < 0 || count > kChunkSize ? kChunkSize : static_cast<int>(count);
        int bzerror;
        int chunksize = um_without_lock(
            [&] { return bz2_univ_newline_translate(&bzerror, buffer, readsize, self); });
        self->pos += chunksize;
        // A negative count is left alone and never becomes 0, so the loop then runs until the data
        // ends.
        if (count > 0)
            count -= chunksize;
        // Meeting the end early is no error: a seek past the end stops at the last byte and leaves
        // the file in MODE_READ_EOF.
        if (bzerror == BZ_STREAM_END) {
            reached_end(self);
            break;
        }
        if (bzerror != BZ_OK) {
            bz2_catch_error(bzerror);
            return -1;
        }
    }
    return 0;
}

// Starts reading from the beginning of the file again; on failure the
// object is left closed.
int rewind(bz2_file *self) {
    int bzerror;
    um_without_lock([&] {
        // The handle may already be null after the last stream; the library accepts that and
        // reports BZ_OK.
        BZ2_bzReadClose(&bzerror, self->fp);
        return 0;
    });
    self->fp = nullptr;
    // The mode stays closed until everything below has worked, so an early return cannot leave a
    // readable mode without a reader.
    self->mode = MODE_CLOSED;
    if (bzerror != BZ_OK) {
        bz2_catch_error(bzerror);
        return -1;
    }
    // Moves the underlying file through its own method. The old reader had to be closed first,
    // since it had read ahead in that file.
    UmRef ret(UmObject_CallMethod(self->file, "seek", "(i)", 0));
    if (!ret)
        return -1;
    // Asked for again rather than reused: the underlying file may have been closed since, and then
    // it has no stream.
    self->rawfp = UmFile_AsFile(self->file);
    if (self->rawfp == nullptr) {
        closed_error();
        return -1;
    }
    self->pos = 0;
    um_without_lock([&] {
        open_reader(self, &bzerror, nullptr, 0);
        return 0;
    });
    if (bzerror != BZ_OK) {
        bz2_catch_error(bzerror);
        return -1;
    }
    self->mode = MODE_READ;
    return 0;
}

UmObject *bz2file_seek(UmObject *op, UmObject *args) {
    bz2_file *self = F(op);
    long long offset;
    int where = 0;
    if (!UmArg_ParseTuple(args, "L|i:seek", &offset, &where))
        return nullptr;
    FileLock lock(self, "seek");
    if (!lock.ok())
        return nullptr;
    // Those bytes are already counted in pos, and the library stands right behind them. Once they
    // are dropped, pos is the exact position from which the seek goes on.
    drop_readahead(self);
    switch (self->mode) {
    case MODE_READ:
    case MODE_READ_EOF:
        break;
    case MODE_CLOSED:
        return closed_error();
    default:
        UmErr_SetString(UmExc_IOError, "seek works only while reading");
        return nullptr;
    }
    long long target;
    if (where == 0) {
        target = offset;
    } else if (where == 1) {
        target = self->pos + offset;
    } else if (where == 2) {
        // The length is not stored in the file, so it is found by reading everything that is left;
        // reached_end then sets size. A length of 1000 and an offset of -10 give 990.
        if (self->size == -1 && skip_forward(self, -1) < 0)
            return nullptr;
        target = self->size + offset;
    } else {
        target = self->pos + (offset > 0 ? offset : 0);
    }
    if (target < 0)
        target = 0;
    // The library can only go forward, so a target behind pos means decompressing again from the
    // start. From pos 100 to target 40 the file is rewound and 40 bytes are read and dropped.
    if (target < self->pos && rewind(self) < 0)
        return nullptr;
    // pos is read after a possible rewind, so the difference is the whole target in that case and
    // just the gap for a forward seek. For a target equal to pos nothing is read.
    if (skip_forward(self, target - self->pos) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *bz2file_tell(UmObject *op, UmObject *) {
    bz2_file *self = F(op);
    if (self->mode == MODE_CLOSED)
        return closed_error();
    // Matters where long has 32 bits: a position that does not fit becomes a long integer object
    // instead of being cut off.
    if (self->pos > LONG_MAX)
        return UmLong_FromLongLong(self->pos);
    return UmInt_FromLong(static_cast<long>(self->pos));
}

// Ends the library's handle as close does: a reader is closed, a writer
// finishes its stream, with the interpreter lock released when `unlock`
// (not in deallocation, which may run while the interpreter shuts down).
// The library's result code.
int close_handle(bz2_file *self, bool unlock) {
    int bzerror = BZ_OK;
    // Nothing to end: the file was never opened, was closed before, or next_stream closed the
    // reader at the end of the data. This is what lets close be called twice.
    if (self->fp == nullptr)
        return bzerror;
    int mode = self->mode;
    auto end = [&] {
        if (mode == MODE_READ || mode == MODE_READ_EOF)
            BZ2_bzReadClose(&bzerror, self->fp);
        else if (mode == MODE_WRITE)
            BZ2_bzWriteClose(&bzerror, self->fp, 0, nullptr, nullptr);
        return 0;
    };
    if (unlock)
        um_without_lock(end);
    else
        end();
    // Cleared whatever the result was, so the handle is not ended a second time.
    self->fp = nullptr;
    return bzerror;
}

UmObject *bz2file_close(UmObject *op, UmObject *) {
    bz2_file *self = F(op);
    FileLock lock(self, "close");
    if (!lock.ok())
        return nullptr;
    if (self->file == nullptr)
        return closed_error();  // no initialisation succeeded
    // Must come before the underlying file is closed, because ending a writer still writes the
    // last compressed bytes to that file's stream.
    int bzerror = close_handle(self, true);
    self->mode = MODE_CLOSED;
    // Called even when ending the stream failed, so the file itself does not stay open. The
    // library's error is reported afterwards in place of this result.
    UmObject *ret = UmObject_CallMethod(self->file, "close", nullptr);
    if (bzerror != BZ_OK) {
        bz2_catch_error(bzerror);
        Um_XDECREF(ret);
        return nullptr;
    }
    return ret;
}

UmObject *bz2file_getiter(UmObject *op) {
    if (F(op)->mode == MODE_CLOSED)
        return closed_error();
    // The file is its own iterator, so each loop over it goes on from the same read-ahead buffer.
    Um_INCREF(op);
    return op;
}

UmObject *bz2file_xreadlines(UmObject *op, UmObject *) { return bz2file_getiter(op); }

UmObject *bz2file_iternext(UmObject *op) {
    bz2_file *self = F(op);
    UmObject *ret;
    {
        FileLock lock(self, "next");
        if (!lock.ok())
            return nullptr;
        if (self->mode == MODE_CLOSED)
            return closed_error();
        ret = bz2_readahead_get_line(self, 0, kReadAheadSize);
    }
    // A line holds at least its line feed or one other byte, so an empty str means the end. Null
    // without an exception is how the iterator protocol says that nothing is left; after a failure
    // the exception is already set.
    if (ret == nullptr || UmString_GET_SIZE(ret) == 0) {
        Um_XDECREF(ret);
        return nullptr;
    }
    return ret;
}

UmObject *bz2file_get_newlines(UmObject *op, void *) {
    // The field is a set of three bits, so each of the eight combinations has its own answer:
    // None, one string, or a tuple of those seen.
    switch (F(op)->f_newlinetypes) {
    case 0: Um_RETURN_NONE;
    case NEWLINE_CR: return UmString_FromString("\r");
    case NEWLINE_LF: return UmString_FromString("\n");
    case NEWLINE_CR | NEWLINE_LF: return Um_BuildValue("(ss)", "\r", "\n");
    case NEWLINE_CRLF: return UmString_FromString("\r\n");
    case NEWLINE_CR | NEWLINE_CRLF: return Um_BuildValue("(ss)", "\r", "\r\n");
    case NEWLINE_LF | NEWLINE_CRLF: return Um_BuildValue("(ss)", "\n", "\r\n");
    case NEWLINE_CR | NEWLINE_LF | NEWLINE_CRLF:
        return Um_BuildValue("(sss)", "\r", "\n", "\r\n");
    default:
        UmErr_Format(UmExc_SystemError, "Unknown newlines value 0x%x\n", F(op)->f_newlinetypes);
        return nullptr;
    }
}

UmObject *bz2file_get_closed(UmObject *op, void *) {
    return UmInt_FromLong(F(op)->mode == MODE_CLOSED);
}

// The underlying file's attribute `name`.
UmObject *file_attribute(UmObject *op, const char *name) {
    // Null only if no __init__ succeeded. close keeps the file object, so `mode` and `name` can
    // still be asked for on a closed file.
    if (F(op)->file == nullptr)
        return closed_error();
    return UmObject_GetAttrString(F(op)->file, name);
}

UmObject *bz2file_get_mode(UmObject *op, void *) { return file_attribute(op, "mode"); }
UmObject *bz2file_get_name(UmObject *op, void *) { return file_attribute(op, "name"); }

// Gives up the library handle, the read-ahead and the file. The lock
// stays: a thread may be waiting for it.
void release_state(bz2_file *self) {
    // Comes first: the handle works on the stdio stream of self->file and must end while that is
    // still open, and close_handle chooses the closing call by the old mode. Its result is
    // dropped, as there is no one to report it to.
    close_handle(self, false);
    self->mode = MODE_CLOSED;
    drop_readahead(self);
    Um_CLEAR(self->file);
}

const char *const file_kwlist[] = {"filename", "mode", "buffering", "compresslevel", nullptr};

int bz2file_init(UmObject *op, UmObject *args, UmObject *kwargs) {
    bz2_file *self = F(op);
    UmObject *name;
    const char *mode = "r";
    int buffering = -1;
    int compresslevel = 9;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, "O|sii:BZ2File", file_kwlist, &name, &mode,
                                     &buffering, &compresslevel))
        return -1;
    if (!check_level(compresslevel))
        return -1;
    bool writing = false;
    bool direction = false;
    int univ_newline = 0;
    // The end is tested after the character, so an empty mode string meets its terminating zero in
    // the switch and is refused as an invalid character.
    for (const char *m = mode;; m++) {
        bool error = false;
        switch (*m) {
        case 'r':
        case 'w':
            // A second direction letter is an error, so "rw" fails at the "w". "U" alone gives no
            // direction and leaves the file open for reading.
            if (direction)
                error = true;
            direction = true;
            writing = *m == 'w';
            break;
        case 'b':
            break;
        case 'U':
            univ_newline = 1;
            break;
        default:
            error = true;
            break;
        }
        if (error) {
            UmErr_Format(UmExc_ValueError, "invalid mode char %c", *m);
            return -1;
        }
        if (m[1] == '\0')
            break;
    }
    // Made once and kept by later initialisations. No script thread can get in between the test
    // and the assignment unnoticed, as the interpreter lock is held here.
    if (self->lock == nullptr) {
        self->lock = new_lock();
        if (self->lock == nullptr)
            return -1;
    }
    // A method running in another thread ends first; a second
    // initialisation then starts from nothing.
    FileLock lock(self, "__init__");
    if (!lock.ok())
        return -1;
    // From here on a failure leaves the file closed. The arguments were checked before, so a bad
    // mode or level does not cost an object the file it had open.
    release_state(self);
    self->size = -1;
    self->pos = 0;
    self->f_softspace = 0;
    self->f_newlinetypes = 0;
    self->f_skipnextlf = 0;
    self->f_univ_newline = univ_newline;
    // The file is opened in binary in both directions: text translation by the platform would
    // damage compressed data. Universal newlines are applied to the uncompressed bytes instead.
    self->file = UmObject_CallFunction(reinterpret_cast<UmObject *>(&UmFile_Type), "(Osi)", name,
                                       writing ? "wb" : "rb", buffering);
    if (self->file == nullptr)
        return -1;
    self->rawfp = UmFile_AsFile(self->file);
    int bzerror;
    um_without_lock([&] {
        // The last two arguments are the library's verbosity and work factor; 0 means silent and
        // its default.
        if (writing)
            self->fp = BZ2_bzWriteOpen(&bzerror, self->rawfp, compresslevel, 0, 0);
        else
            open_reader(self, &bzerror, nullptr, 0);
        return 0;
    });
    if (bzerror != BZ_OK) {
        // A writer that failed to open holds nothing.
        self->fp = nullptr;
        bz2_catch_error(bzerror);
        release_state(self);
        return -1;
    }
    // Set last: close_handle and the mode checks take a mode other than closed to mean that the
    // opening is complete.
    self->mode = writing ? MODE_WRITE : MODE_READ;
    return 0;
}

void bz2file_dealloc(UmObject *op) {
    bz2_file *self = F(op);
    // The object's lock is not taken: no reference is left, so no method can be running or
    // waiting. That is also why the lock itself can be freed next.
    release_state(self);
    if (self->lock != nullptr)
        UmThread_FreeLock(self->lock);
    op->ob_type->tp_free(op);
}

UmMethodDef bz2file_methods[] = {
    {"read", bz2file_read, METH_VARARGS,
     "read([size]) -> string\n"
     "\n"
     "Read at most size uncompressed bytes, returned as a string. If the size\n"
     "argument is negative or omitted, read until EOF is reached."},
    {"readline", bz2file_readline, METH_VARARGS,
     "readline([size]) -> string\n"
     "\n"
     "Return the next line from the file, as a string, retaining newline.\n"
     "A non-negative size argument will limit the maximum number of bytes to\n"
     "return (an incomplete line may be returned then). Return an empty\n"
     "string at EOF."},
    {"readlines", bz2file_readlines, METH_VARARGS,
     "readlines([size]) -> list\n"
     "\n"
     "Call readline() repeatedly and return a list of lines read.\n"
     "The optional size argument, if given, is an approximate bound on the\n"
     "total number of bytes in the lines returned."},
    {"xreadlines", bz2file_xreadlines, METH_VARARGS,
     "xreadlines() -> self\n"
     "\n"
     "For backward compatibility. BZ2File objects now include the performance\n"
     "optimizations previously implemented in the xreadlines module."},
    {"write", bz2file_write, METH_VARARGS,
     "write(data) -> None\n"
     "\n"
     "Write the 'data' string to file. Note that due to buffering, close() may\n"
     "be needed before the file on disk reflects the data written."},
    {"writelines", bz2file_writelines, METH_O,
     "writelines(sequence_of_strings) -> None\n"
     "\n"
     "Write the sequence of strings to the file. Note that newlines are not\n"
     "added. The sequence can be any iterable object producing strings. This is\n"
     "equivalent to calling write() for each string."},
    {"seek", bz2file_seek, METH_VARARGS,
     "seek(offset [, whence]) -> None\n"
     "\n"
     "Move to new file position. Argument offset is a byte count. Optional\n"
     "argument whence defaults to 0 (offset from start of file, offset\n"
     "should be >= 0); other values are 1 (move relative to current position,\n"
     "positive or negative), and 2 (move relative to end of file, usually\n"
     "negative, although many platforms allow seeking beyond the end of a file).\n"
     "\n"
     "Note that seeking of bz2 files is emulated, and depending on the parameters\n"
     "the operation may be extremely slow."},
    {"tell", bz2file_tell, METH_NOARGS,
     "tell() -> int\n"
     "\n"
     "Return the current file position, an integer (may be a long integer)."},
    {"close", bz2file_close, METH_NOARGS,
     "close() -> None or (perhaps) an integer\n"
     "\n"
     "Close the file. Sets data attribute .closed to true. A closed file\n"
     "cannot be used for further I/O operations. close() may be called more\n"
     "than once without error."},
    {nullptr, nullptr, 0, nullptr},
};

// All four are read-only, as none has a setter. They do not take the file's lock, so they answer
// while another thread is in the middle of a read.
UmGetSetDef bz2file_getset[] = {
    {"closed", bz2file_get_closed, nullptr, "True if the file is closed", nullptr},
    {"newlines", bz2file_get_newlines, nullptr, "end-of-line convention used in this file", nullptr},
    {"mode", bz2file_get_mode, nullptr, "file mode ('r', 'w', or 'U')", nullptr},
    {"name", bz2file_get_name, nullptr, "file name", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmMemberDef bz2file_members[] = {
    {"softspace", T_INT, offsetof(bz2_file, f_softspace), 0,
     "flag indicating that a space needs to be printed; used by print"},
    {nullptr, 0, 0, 0, nullptr},
};

const char bz2file_doc[] =
    "BZ2File(name [, mode='r', buffering=0, compresslevel=9]) -> file object\n"
    "\n"
    "Open a bz2 file. The mode can be 'r' or 'w', for reading (default) or\n"
    "writing. When opened for writing, the file will be created if it doesn't\n"
    "exist, and truncated otherwise. If the buffering argument is given, 0 means\n"
    "unbuffered, and larger numbers specify the buffer size. If compresslevel\n"
    "is given, must be a number between 1 and 9.\n"
    "\n"
    "Add a 'U' to mode to open the file for input with universal newline\n"
    "support. Any line ending in the input file will be seen as a '\\n' in\n"
    "Umbrix. Also, a file so opened gains the attribute 'newlines'; the value\n"
    "for this attribute is one of None (no newline read yet), '\\r', '\\n',\n"
    "'\\r\\n' or a tuple containing all the newline types seen. Universal\n"
    "newlines are available only when reading.";

// Script classes may derive from this type and leave out __init__, which is why the methods have
// to cope with a record that has no lock and no file.
UmTypeObject BZ2File_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "bz2.BZ2File",
    .tp_basicsize = sizeof(bz2_file),
    .tp_itemsize = 0,
    .tp_dealloc = bz2file_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = bz2file_doc,
    .tp_iter = bz2file_getiter,
    .tp_iternext = bz2file_iternext,
    .tp_methods = bz2file_methods,
    .tp_members = bz2file_members,
    .tp_getset = bz2file_getset,
    .tp_init = bz2file_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_Del,
};

// ---------------------------------------------------------------------------
// BZ2Compressor and BZ2Decompressor

// The record of compressors and decompressors (a compressor has no
// unused data).
struct bz2_stream_object {
    UmObject_HEAD
    bz_stream bzs;
    // Whether the stream still takes data. It falls to 0 at a flush or at the end of the
    // compressed stream while `initialised` stays 1, because the library's memory must still be
    // freed.
    int running;
    int initialised;  // bzs holds a library stream
    // For a decompressor, an empty str until bytes are found after the end of the stream; for a
    // compressor it stays null.
    UmObject *unused_data;
    UmThreadLock lock;
};

bz2_stream_object *C(UmObject *op) { return reinterpret_cast<bz2_stream_object *>(op); }
bz2_stream_object *Dc(UmObject *op) { return reinterpret_cast<bz2_stream_object *>(op); }

// Stores value (taken over) in *slot and releases what it held.
void replace_ref(UmObject **slot, UmObject *value) {
    // The old value is released last, because its destructor may run other code, which must
    // already find the new value in the slot.
    UmObject *old = *slot;
    *slot = value;
    Um_XDECREF(old);
}

UmObject *not_initialised() {
    UmErr_SetString(UmExc_ValueError, "the object was not initialised");
    return nullptr;
}

// Starts a library stream with init (after ending one a second
// initialisation finds); the object's lock is made on first use. 0, or -1
// with the mapped error and no lock.
template <int (*End)(bz_stream *), typename Init>
int start_stream(bz2_stream_object *self, Init init) {
    // Without this, a second __init__ would overwrite bzs and lose the memory that the library had
    // allocated for the first stream.
    if (self->initialised) {
        End(&self->bzs);
        self->initialised = 0;
    }
    if (self->lock == nullptr) {
        self->lock = new_lock();
        if (self->lock == nullptr)
            return -1;
    }
    self->running = 0;
    // The library wants its allocator fields set before the start; null ones make it use malloc
    // and free.
    memset(&self->bzs, 0, sizeof self->bzs);
    int bzerror = init(&self->bzs);
    if (bzerror != BZ_OK) {
        bz2_catch_error(bzerror);
        UmThread_FreeLock(self->lock);
        self->lock = nullptr;
        return -1;
    }
    // Set only after the library accepted the stream, so deallocation does not call End on one
    // that was never started.
    self->initialised = 1;
    self->running = 1;
    return 0;
}

template <int (*End)(bz_stream *)>
void stream_dealloc(UmObject *op) {
    bz2_stream_object *self = C(op);
    if (self->lock != nullptr)
        UmThread_FreeLock(self->lock);
    Um_XDECREF(self->unused_data);
    // End is a template argument, so each type gets a plain function for its tp_dealloc slot that
    // calls the matching library function.
    if (self->initialised)
        End(&self->bzs);
    op->ob_type->tp_free(op);
}

// Runs `data` through the object's library stream, one call of Step (a
// library call) at a time with the interpreter lock released, until the
// input is used up, or (decompressing) the stream ends, which keeps the
// input left after it as unused_data. `ok` is the result that means "go
// on". A new str of the output, or null.
template <int (*End)(bz_stream *), typename Step>
UmObject *feed_stream(bz2_stream_object *self, const char *data, int datasize, int ok, Step step) {
    bz_stream *bzs = &self->bzs;
    UmOutputBuffer ret(kChunkSize);
    if (!ret.ok())
        return nullptr;
    // The library's counter runs over the whole life of the stream, so the output of this call is
    // the difference from this starting value. If it stood at 5000 and ends at 5300, the result
    // has 300 bytes.
    long long totalout = total_out(*bzs);
    bzs->next_in = const_cast<char *>(data);
    bzs->avail_in = static_cast<unsigned int>(datasize);
    point_output(bzs, ret, 0);
    bool failed = false;
    for (;;) {
        int bzerror = um_without_lock([&] { return step(bzs); });
        if (bzerror == BZ_STREAM_END) {
            // What the library did not consume lies after the end of the stream. With nothing left
            // over, unused_data stays the empty str that __init__ put there.
            if (bzs->avail_in != 0) {
                UmObject *rest =
                    UmString_FromStringAndSize(bzs->next_in, static_cast<int>(bzs->avail_in));
                if (rest == nullptr) {
                    failed = true;
                    break;
                }
                replace_ref(&self->unused_data, rest);
            }
            self->running = 0;
            break;
        }
        if (bzerror != ok) {
            bz2_catch_error(bzerror);
            failed = true;
            break;
        }
        if (bzs->avail_out == 0) {
            if (grow_output(bzs, ret, total_out(*bzs) - totalout) < 0) {
                // The buffer is gone, and with it output that the library will not give again, so
                // the stream cannot go on. It is ended here, and the two flags keep later calls
                // and deallocation away from it.
                End(bzs);
                self->initialised = 0;
                self->running = 0;
                failed = true;
                break;
            }
        } else if (bzs->avail_in == 0) {
            break;
        }
    }
    // The input belongs to this call only.
    bzs->next_in = nullptr;
    bzs->avail_in = 0;
    if (failed)
        return nullptr;
    return ret.finish(static_cast<int>(total_out(*bzs) - totalout));
}

UmObject *compressor_compress(UmObject *op, UmObject *args) {
    bz2_stream_object *self = C(op);
    const char *data;
    int datasize;
    if (!UmArg_ParseTuple(args, "s#:compress", &data, &datasize))
        return nullptr;
    // Not passed on, since BZ_RUN without input makes no progress and the library reports that as
    // a parameter error.
    if (datasize == 0)
        return UmString_FromString("");
    ObjectLock lock(self->lock);
    if (!lock.ok())
        return not_initialised();
    if (!self->running) {
        UmErr_SetString(UmExc_ValueError, "this object was already flushed");
        return nullptr;
    }
    // BZ_RUN gathers input into a block and puts out data when a block is full, so for small
    // pieces the result is often an empty string and the bytes come out later or at flush.
    return feed_stream<BZ2_bzCompressEnd>(self, data, datasize, BZ_RUN_OK,
                                          [](bz_stream *bzs) { return BZ2_bzCompress(bzs, BZ_RUN); });
}

UmObject *compressor_flush(UmObject *op, UmObject *) {
    bz2_stream_object *self = C(op);
    ObjectLock lock(self->lock);
    if (!lock.ok())
        return not_initialised();
    if (!self->running) {
        UmErr_SetString(UmExc_ValueError, "object was already flushed");
        return nullptr;
    }
    // Set before the work starts, so a flush that fails halfway cannot be repeated on a stream
    // that has lost part of its output.
    self->running = 0;
    bz_stream *bzs = &self->bzs;
    UmOutputBuffer ret(kChunkSize);
    if (!ret.ok())
        return nullptr;
    long long totalout = total_out(*bzs);
    point_output(bzs, ret, 0);
    for (;;) {
        // BZ_FINISH has to be repeated until the library reports BZ_STREAM_END; BZ_FINISH_OK means
        // that output is still waiting. A compressor that never got data still produces a
        // complete, empty stream.
        int bzerror = um_without_lock([&] { return BZ2_bzCompress(bzs, BZ_FINISH); });
        if (bzerror == BZ_STREAM_END)
            break;
        if (bzerror != BZ_FINISH_OK) {
            bz2_catch_error(bzerror);
            return nullptr;
        }
        // The bytes used are counted from the start of this flush, not from the start of the
        // stream, since the buffer holds only this call's output.
        if (bzs->avail_out == 0 && grow_output(bzs, ret, total_out(*bzs) - totalout) < 0)
            return nullptr;
    }
    return ret.finish(static_cast<int>(total_out(*bzs) - totalout));
}

const char *const comp_kwlist[] = {"compresslevel", nullptr};

int compressor_init(UmObject *op, UmObject *args, UmObject *kwargs) {
    bz2_stream_object *self = C(op);
    int compresslevel = 9;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, "|i:BZ2Compressor", comp_kwlist,
                                     &compresslevel))
        return -1;
    if (!check_level(compresslevel))
        return -1;
    return start_stream<BZ2_bzCompressEnd>(
        self, [&](bz_stream *bzs) { return BZ2_bzCompressInit(bzs, compresslevel, 0, 0); });
}

UmMethodDef compressor_methods[] = {
    {"compress", compressor_compress, METH_VARARGS,
     "compress(data) -> string\n"
     "\n"
     "Provide more data to the compressor object. It will return chunks of\n"
     "compressed data whenever possible. When you've finished providing data\n"
     "to compress, call the flush() method to finish the compression process,\n"
     "and return what is left in the internal buffers."},
    {"flush", compressor_flush, METH_NOARGS,
     "flush() -> string\n"
     "\n"
     "Finish the compression process and return what is left in internal buffers.\n"
     "You must not use the compressor object after calling this method."},
    {nullptr, nullptr, 0, nullptr},
};

UmTypeObject compressor_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "bz2.BZ2Compressor",
    .tp_basicsize = sizeof(bz2_stream_object),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc<BZ2_bzCompressEnd>,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "BZ2Compressor([compresslevel=9]) -> compressor object\n"
              "\n"
              "Create a new compressor object. This object may be used to compress\n"
              "data sequentially. If you want to compress data in one shot, use the\n"
              "compress() function instead. The compresslevel parameter, if given,\n"
              "must be a number between 1 and 9.",
    .tp_methods = compressor_methods,
    .tp_init = compressor_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_Del,
};

UmObject *decompressor_decompress(UmObject *op, UmObject *args) {
    bz2_stream_object *self = Dc(op);
    const char *data;
    int datasize;
    if (!UmArg_ParseTuple(args, "s#:decompress", &data, &datasize))
        return nullptr;
    ObjectLock lock(self->lock);
    if (!lock.ok())
        return not_initialised();
    // After the end of the stream the object takes no more data; a further stream needs a new
    // object or another __init__.
    if (!self->running) {
        UmErr_SetString(UmExc_EOFError, "end of stream was already found");
        return nullptr;
    }
    // BZ_OK is the library's "go on" for decompression, where compression has BZ_RUN_OK, so the
    // shared loop is told which one to expect.
    return feed_stream<BZ2_bzDecompressEnd>(self, data, datasize, BZ_OK, BZ2_bzDecompress);
}

int decompressor_init(UmObject *op, UmObject *args, UmObject *) {
    bz2_stream_object *self = Dc(op);
    if (!UmArg_ParseTuple(args, ":BZ2Decompressor"))
        return -1;
    UmObject *empty = UmString_FromString("");
    if (empty == nullptr)
        return -1;
    // Also resets the attribute when __init__ runs again, so bytes left over from an earlier
    // stream do not show up with the new one.
    replace_ref(&self->unused_data, empty);
    int rc = start_stream<BZ2_bzDecompressEnd>(
        self, [](bz_stream *bzs) { return BZ2_bzDecompressInit(bzs, 0, 0); });
    if (rc < 0)
        Um_CLEAR(self->unused_data);
    return rc;
}

UmMethodDef decompressor_methods[] = {
    {"decompress", decompressor_decompress, METH_VARARGS,
     "decompress(data) -> string\n"
     "\n"
     "Provide more data to the decompressor object. It will return chunks\n"
     "of decompressed data whenever possible. If you try to decompress data\n"
     "after the end of stream is found, EOFError will be raised. If any data\n"
     "was found after the end of stream, it'll be ignored and saved in\n"
     "unused_data attribute."},
    {nullptr, nullptr, 0, nullptr},
};

UmMemberDef decompressor_members[] = {
    {"unused_data", T_OBJECT, offsetof(bz2_stream_object, unused_data), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

UmTypeObject decompressor_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "bz2.BZ2Decompressor",
    .tp_basicsize = sizeof(bz2_stream_object),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc<BZ2_bzDecompressEnd>,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "BZ2Decompressor() -> decompressor object\n"
              "\n"
              "Create a new decompressor object. This object may be used to decompress\n"
              "data sequentially. If you want to decompress data in one shot, use the\n"
              "decompress() function instead.",
    .tp_methods = decompressor_methods,
    .tp_members = decompressor_members,
    .tp_init = decompressor_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_Del,
};

// ---------------------------------------------------------------------------
// One-shot functions

const char *const compress_kwlist[] = {"data", "compresslevel", nullptr};

UmObject *bz2_compress(UmObject *, UmObject *args, UmObject *kwargs) {
    const char *data;
    int datasize;
    int compresslevel = 9;
    if (!UmArg_ParseTupleAndKeywords(args, kwargs, "s#|i", compress_kwlist, &data, &datasize,
                                     &compresslevel))
        return nullptr;
    if (!check_level(compresslevel))
        return nullptr;
    // Room for any input; the loop still grows it if the library asks.
    long long bufsize = static_cast<long long>(datasize) + datasize / 100 + 601;
    // 10000 bytes of input get 10000 + 100 + 601 = 10701 bytes, and empty input gets 601. The sum
    // is made in 64 bits and cut to INT_MAX, so it cannot overflow for inputs near that limit.
    UmOutputBuffer ret(bufsize > INT_MAX ? INT_MAX : static_cast<int>(bufsize));
    if (!ret.ok())
        return nullptr;
    bz_stream bzs;
    memset(&bzs, 0, sizeof bzs);
    bzs.next_in = const_cast<char *>(data);
    bzs.avail_in = static_cast<unsigned int>(datasize);
    point_output(&bzs, ret, 0);
    int bzerror = BZ2_bzCompressInit(&bzs, compresslevel, 0, 0);
    if (bzerror != BZ_OK) {
        bz2_catch_error(bzerror);
        return nullptr;
    }
    for (;;) {
        // All the input is there from the start, so the BZ_RUN phase is left out: BZ_FINISH takes
        // in the data and ends the stream. Empty input gives a valid, empty stream.
        bzerror = um_without_lock([&] { return BZ2_bzCompress(&bzs, BZ_FINISH); });
        if (bzerror == BZ_STREAM_END)
            break;
        if (bzerror != BZ_FINISH_OK) {
            // The stream is a local record and the library's memory hangs on it alone, so each way
            // out after a successful start has to call End.
            BZ2_bzCompressEnd(&bzs);
            bz2_catch_error(bzerror);
            return nullptr;
        }
        if (bzs.avail_out == 0 && grow_output(&bzs, ret, total_out(bzs)) < 0) {
            BZ2_bzCompressEnd(&bzs);
            return nullptr;
        }
    }
    long long produced = total_out(bzs);
    BZ2_bzCompressEnd(&bzs);
    return ret.finish(static_cast<int>(produced));
}

UmObject *bz2_decompress(UmObject *, UmObject *args) {
    const char *data;
    int datasize;
    if (!UmArg_ParseTuple(args, "s#:decompress", &data, &datasize))
        return nullptr;
    // Without this, empty input would run into the "couldn't find end of stream" error below, as
    // it holds no stream at all.
    if (datasize == 0)
        return UmString_FromString("");
    UmOutputBuffer ret(kChunkSize);
    if (!ret.ok())
        return nullptr;
    bz_stream bzs;
    memset(&bzs, 0, sizeof bzs);
    bzs.next_in = const_cast<char *>(data);
    bzs.avail_in = static_cast<unsigned int>(datasize);
    point_output(&bzs, ret, 0);
    int bzerror = BZ2_bzDecompressInit(&bzs, 0, 0);
    if (bzerror != BZ_OK) {
        bz2_catch_error(bzerror);
        return nullptr;
    }
    for (;;) {
        // Stops at the first end of stream; input behind it is not looked at.
        bzerror = um_without_lock([&] { return BZ2_bzDecompress(&bzs); });
        if (bzerror == BZ_STREAM_END)
            break;
        if (bzerror != BZ_OK) {
            BZ2_bzDecompressEnd(&bzs);
            bz2_catch_error(bzerror);
            return nullptr;
        }
        // Tested before the input: the library may have taken the last input byte and still hold
        // output that did not fit, so a full buffer means growing and calling again.
        if (bzs.avail_out == 0) {
            if (grow_output(&bzs, ret, total_out(bzs)) < 0) {
                BZ2_bzDecompressEnd(&bzs);
                return nullptr;
            }
        } else if (bzs.avail_in == 0) {
            // The library had room for output, has no input left and did not report an end, so the
            // data is cut short. The partial output is dropped and an error raised.
            BZ2_bzDecompressEnd(&bzs);
            UmErr_SetString(UmExc_ValueError, "couldn't find end of stream");
            return nullptr;
        }
    }
    long long produced = total_out(bzs);
    BZ2_bzDecompressEnd(&bzs);
    return ret.finish(static_cast<int>(produced));
}

UmMethodDef bz2_methods[] = {
    {"compress", UmCFunction_CAST(bz2_compress), METH_VARARGS | METH_KEYWORDS,
     "compress(data [, compresslevel=9]) -> string\n"
     "\n"
     "Compress data in one shot. If you want to compress data sequentially,\n"
     "use an instance of BZ2Compressor instead. The compresslevel parameter, if\n"
     "given, must be a number between 1 and 9."},
    {"decompress", bz2_decompress, METH_VARARGS,
     "decompress(data) -> decompressed data\n"
     "\n"
     "Decompress data in one shot. If you want to decompress data sequentially,\n"
     "use an instance of BZ2Decompressor instead."},
    {nullptr, nullptr, 0, nullptr},
};

const char bz2_module_doc[] =
    "The umbrix bz2 module provides a comprehensive interface for\n"
    "the bz2 compression library. It implements a complete file\n"
    "interface, one shot (de)compression functions, and types for\n"
    "sequential (de)compression.\n";

constexpr UmModuleType types[] = {
    {"BZ2File", &BZ2File_type},
    {"BZ2Compressor", &compressor_type},
    {"BZ2Decompressor", &decompressor_type},
};

constexpr UmStringConstant string_constants[] = {
    {"__author__", "The Umbrix developers"},
};

const UmModuleSpec bz2_module = {
    .name = "bz2",
    .doc = bz2_module_doc,
    .methods = bz2_methods,
    .types = types,
    .string_constants = string_constants,
};

}  // namespace

// The interpreter finds a module's start function by the name init plus the module name, so it
// needs C linkage and must be outside the unnamed namespace.
extern "C" void initbz2(void) { _UmModule_FromSpec(bz2_module); }
