// The posix module: the scripts' door to the platform library. Files and
// directories with the stat_result and statvfs_result records; processes,
// the environment and descriptors; configuration values; the module's
// set-up. Each function parses its arguments, makes one platform call and
// turns the result into objects or errno into OSError.
//
// Numbers that scripts see are the platform's (include/umosnums.h,
// umerrno.h, umsignal.h) and are translated at each call; path names may
// use '\' or '/' and reach the host with '/'. The host's time_t is 64-bit
// in this file alone (as in the time module): file times after 2038 are
// read as they are.
#define _TIME_BITS 64

#include "Umbrix.h"
#include "intrcheck.h"
#include "ummodule.hpp"
#include "umerrno.h"
#include "umfcntl.h"
#include "umosnums.h"
#include "umref.hpp"
#include "umsignal.h"
// Only for UmOS_HostPath: its stat helpers have the core's 32-bit time and
// must not be called from here.
#include "umpath.h"

#include <dirent.h>
#include <spawn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives scripts the host's file, process, descriptor, environment and configuration calls as
// functions of one module. A typical call goes from parsed arguments through a translation of
// paths, flags or signal numbers to a host call made with the interpreter lock released, and comes
// back as a new object or an exception. Waiting, commands and pipes take a second route once
// threads exist, so that the other threads can run meanwhile. State kept between calls includes
// the float-times switch, the strings the environment points into, the list of streams opened with
// threads and the two record types. The set-up at the end must run first: it sorts the name tables
// that lookups bisect and readies the record types.
extern char **environ;

namespace {

// The reference is added for the caller, who owns the result like that of any other function here.
// Functions with nothing to report end with it, and path_call uses it for its success case.
UmObject *none() {
    Um_INCREF(Um_None);
    return Um_None;
}

// Reads errno, so it has to come before anything that could overwrite it. Its result is handed
// straight back by the callers as the null that tells the interpreter an exception is set.
UmObject *posix_error() { return UmErr_SetFromErrno(UmExc_OSError); }

// Same rule for errno as posix_error. The name passed is the one the script wrote and not the
// converted host form, so that the exception shows a path the script knows.
UmObject *posix_error_with_name(const char *name) {
    return UmErr_SetFromErrnoWithFilename(UmExc_OSError, name);
}

// An int when the host value fits a native long, else a long.
UmObject *from_unsigned(unsigned long long v) {
    // The comparison is made in unsigned long long, so that no value turns negative on the way.
    // Where a native long has 32 bits, 2147483647 still becomes an int and 2147483648 a long; a
    // plain cast would show the latter as a negative number.
    if (v <= (unsigned long long)LONG_MAX)
        return UmInt_FromLong((long)v);
    return UmLong_FromUnsignedLongLong(v);
}

// ---------------------------------------------------------------------------
// Path names

constexpr size_t kHostPathMax = 4096;

// The host form of a script-visible path. False with errno ENAMETOOLONG
// when it does not fit.
bool to_host(const char *path, char (&host)[kHostPathMax]) {
    // The array is taken by reference, so sizeof gives the full 4096 and not the size of a
    // pointer. The contents of host may be used only after a true result.
    return UmOS_HostPath(path, host, sizeof host) == 0;
}

// A path from an "et" unit: the parser's buffer, released on every way
// out, with its host form. name() is the path as the script gave it, for
// error reports.
class Path {
public:
    // A Path starts without a buffer, is filled by the parser through out(), and has to pass
    // convert() before host() means anything: host_ is not initialised here. Functions that return
    // between parsing and converting, such as posix_utime on a bad tuple, rely on the destructor
    // alone.
    Path() = default;
    ~Path() {
        if (buf_ != nullptr)
            UmMem_Free(buf_);
    }
    // A copy would hold the same buf_, and both destructors would free it.
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    // The parser writes the address of its buffer here. It is for one parse per object, since a
    // second one would overwrite the pointer to the first buffer without freeing it.
    char **out() { return &buf_; }
    // When parsing fails the parser has released the buffer already.
    void forget() { buf_ = nullptr; }
    // Valid while the Path lives and null after forget(), so errors that quote the name must be
    // raised before the object goes out of scope.
    const char *name() const { return buf_; }
    // False with errno set when the host form does not fit.
    bool convert() { return to_host(buf_, host_); }
    const char *host() const { return host_; }

private:
    char *buf_ = nullptr;
    char host_[kHostPathMax];
};

// Read afresh at each use, so a change of the default encoding during the run holds for the next
// call.
const char *fs_encoding() { return Um_FileSystemDefaultEncoding; }

// The result of a failed parse: the paths' buffers are gone with it.
template <typename... Paths>
UmObject *parse_failed(Paths &...paths) {
    (paths.forget(), ...);
    // The fold above calls forget() on each path passed, two in the case of two_path_call. Without
    // it the destructors would free buffers the parser has already released. The null lets the
    // parser's own exception go through unchanged.
    return nullptr;
}

// Runs `call` on the host form of one parsed path with the interpreter
// lock released; a result below 0 raises OSError with the path's name.
template <typename Call>
UmObject *path_call(Path &path, Call call) {
    // The conversion comes first because a path that does not fit must not reach the host at all.
    // It leaves errno set, so this failure is reported in the same way as one of the call itself.
    if (!path.convert())
        return posix_error_with_name(path.name());
    // While `call` runs, other interpreter threads may run too, so the lambdas given to path_call
    // use plain values and C strings and touch no objects. The host path lies in the caller's
    // Path, which outlives the call.
    int rc = um_without_lock([&] { return call(path.host()); });
    if (rc < 0)
        return posix_error_with_name(path.name());
    return none();
}

// ---------------------------------------------------------------------------
// stat_result and statvfs_result

int float_times = 0;

// The order is the item order that stat_result_from_stat fills by number. Items 0 to 9 are the
// tuple part, and the times inside it are unnamed because the names st_atime, st_mtime and
// st_ctime belong to items 10 to 12. So result[8] is the integer modification time, while
// result.st_mtime is item 11. Moving an entry means changing the indices there, in set_times and
// in stat_result_new.
UmStructSequence_Field stat_result_fields[] = {
    {"st_mode", "protection bits"},
    {"st_ino", "inode"},
    {"st_dev", "device"},
    {"st_nlink", "number of hard links"},
    {"st_uid", "user ID of owner"},
    {"st_gid", "group ID of owner"},
    {"st_size", "total size, in bytes"},
    {UmStructSequence_UnnamedField, "integer time of last access"},
    {UmStructSequence_UnnamedField, "integer time of last modification"},
    {UmStructSequence_UnnamedField, "integer time of last change"},
    {"st_atime", "time of last access"},
    {"st_mtime", "time of last modification"},
    {"st_ctime", "time of last change"},
    {"st_blksize", "blocksize for filesystem I/O"},
    {"st_rdev", "device type (if inode device)"},
    {nullptr, nullptr},
};

// The 10 at the end is the length of the record as a tuple. The five fields after it, from
// st_atime to st_rdev, are reached by name only, so code that unpacks ten values keeps working.
UmStructSequence_Desc stat_result_desc = {
    "posix.stat_result",
    "stat_result: Result from stat or lstat.\n\n"
    "This object may be accessed either as a tuple of\n"
    "  (mode, ino, dev, nlink, uid, gid, size, atime, mtime, ctime)\n"
    "or via the attributes st_mode, st_ino, st_dev, st_nlink, st_uid, and so on.\n"
    "\n"
    "See os.stat for more information.",
    stat_result_fields,
    10,
};

// All ten fields belong to the tuple, and their order must match the items array in
// statvfs_result_from_statvfs, which is copied by position.
UmStructSequence_Field statvfs_result_fields[] = {
    {"f_bsize", nullptr},  {"f_frsize", nullptr}, {"f_blocks", nullptr}, {"f_bfree", nullptr},
    {"f_bavail", nullptr}, {"f_files", nullptr},  {"f_ffree", nullptr},  {"f_favail", nullptr},
    {"f_flag", nullptr},   {"f_namemax", nullptr}, {nullptr, nullptr},
};

UmStructSequence_Desc statvfs_result_desc = {
    "posix.statvfs_result",
    "statvfs_result: Result from statvfs or fstatvfs.\n\n"
    "This object may be accessed either as a tuple of\n"
    "  (bsize, frsize, blocks, bfree, bavail, files, ffree, favail, flag, namemax),\n"
    "or via the attributes f_bsize, f_frsize, f_blocks, f_bfree, and so on.\n"
    "\n"
    "See os.statvfs for more information.",
    statvfs_result_fields,
    10,
};

// Static type objects that are blank until finish_posix_module initialises them; creating a record
// before that would use an unready type.
UmTypeObject stat_result_type;
UmTypeObject statvfs_result_type;
// The constructor that the struct-sequence code installed for stat_result, kept when the set-up
// replaces it. stat_result_new calls it to do the real building.
newfunc structseq_new = nullptr;

// Items 7 to 9 are the integer times; items 10 to 12 the same objects, or
// floats with the host's fraction of a second when float times are on.
void set_times(UmObject *v, int index, const struct timespec &t) {
    // May be null when the conversion fails. It is stored all the same, and the error is noticed
    // by the single check at the end of stat_result_from_stat.
    UmObject *whole = um_int_or_long((long long)t.tv_sec);
    UmStructSequence_SET_ITEM(v, index, whole);
    UmObject *attr;
    if (float_times) {
        // For 10 seconds and 500000000 nanoseconds the attribute becomes 10.5, while the tuple
        // item stays 10.
        attr = UmFloat_FromDouble((double)t.tv_sec + t.tv_nsec * 1e-9);
    } else {
        attr = whole;
        // The same object now sits in two slots, and each slot gives up one reference when the
        // record dies, so a second one is needed. The X form lets a null from a failed conversion
        // pass.
        Um_XINCREF(attr);
    }
    // The attribute lies three places after its integer twin: 7 goes with 10, 8 with 11 and 9 with
    // 12.
    UmStructSequence_SET_ITEM(v, index + 3, attr);
}

// A new stat_result, or null with the error set. The conversions are
// checked once, at the end.
UmObject *stat_result_from_stat(const struct stat &st) {
    // Each item set below hands its new reference to the record, so the one release on the error
    // path also disposes of the items made up to then.
    UmObject *v = UmStructSequence_New(&stat_result_type);
    if (v == nullptr)
        return nullptr;
    UmStructSequence_SET_ITEM(v, 0, UmInt_FromLong((long)st.st_mode));
    UmStructSequence_SET_ITEM(v, 1, from_unsigned(st.st_ino));
    UmStructSequence_SET_ITEM(v, 2, UmLong_FromLongLong((long long)st.st_dev));
    UmStructSequence_SET_ITEM(v, 3, from_unsigned(st.st_nlink));
    UmStructSequence_SET_ITEM(v, 4, from_unsigned(st.st_uid));
    UmStructSequence_SET_ITEM(v, 5, from_unsigned(st.st_gid));
    UmStructSequence_SET_ITEM(v, 6, um_int_or_long((long long)st.st_size));
    set_times(v, 7, st.st_atim);
    set_times(v, 8, st.st_mtim);
    set_times(v, 9, st.st_ctim);
    UmStructSequence_SET_ITEM(v, 13, UmInt_FromLong((long)st.st_blksize));
    UmStructSequence_SET_ITEM(v, 14, from_unsigned(st.st_rdev));
    // Any conversion above may have left a null item and an exception. One test suffices because
    // the record has not been shown to anyone yet and can be dropped whole.
    if (UmErr_Occurred()) {
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

// The generic constructor, then the attribute times from the integer ones
// where they were not given: stat_result(tuple(range(10))).st_mtime is 8.
UmObject *stat_result_new(UmTypeObject *type, UmObject *args, UmObject *kwds) {
    UmObject *result = structseq_new(type, args, kwds);
    if (result == nullptr)
        return nullptr;
    for (int i = 7; i <= 9; i++) {
        // None in slots 10 to 12 is taken as a sign that the caller gave no value. A longer
        // sequence that supplies its own attribute times therefore keeps them.
        if (UmStructSequence_GET_ITEM(result, i + 3) == Um_None) {
            UmObject *whole = UmStructSequence_GET_ITEM(result, i);
            // SET_ITEM writes over the slot without releasing what was there, so the slot's
            // reference to None is given back by hand, and the integer gains one for its second
            // place.
            Um_DECREF(Um_None);
            Um_INCREF(whole);
            UmStructSequence_SET_ITEM(result, i + 3, whole);
        }
    }
    return result;
}

UmObject *statvfs_result_from_statvfs(const struct statvfs &st) {
    UmObject *v = UmStructSequence_New(&statvfs_result_type);
    if (v == nullptr)
        return nullptr;
    // The host's fields may have different widths; widening them all to unsigned long long lets
    // one loop convert them through from_unsigned.
    const unsigned long long items[10] = {
        st.f_bsize, st.f_frsize, st.f_blocks, st.f_bfree,  st.f_bavail,
        st.f_files, st.f_ffree,  st.f_favail, st.f_flag, st.f_namemax,
    };
    for (int i = 0; i < 10; i++)
        UmStructSequence_SET_ITEM(v, i, from_unsigned(items[i]));
    if (UmErr_Occurred()) {
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Files and directories

UmObject *posix_access(UmObject *, UmObject *args) {
    Path path;
    int mode;
    if (!UmArg_ParseTuple(args, "eti:access", fs_encoding(), path.out(), &mode))
        return parse_failed(path);
    // Starts as a failure, so a path too long for the host form yields False and no exception: the
    // function answers a question, and a file that cannot be named cannot be accessed.
    int rc = -1;
    if (path.convert()) {
        // The mode bits of the script are the platform's and have to be translated before the host
        // sees them.
        int host_mode = UmOS_AccessModeToHost(mode);
        rc = um_without_lock([&] { return access(path.host(), host_mode); });
    }
    return UmBool_FromLong(rc == 0);
}

UmObject *posix_chdir(UmObject *, UmObject *args) {
    Path path;
    if (!UmArg_ParseTuple(args, "et:chdir", fs_encoding(), path.out()))
        return parse_failed(path);
    return path_call(path, [](const char *p) { return chdir(p); });
}

UmObject *posix_fchdir(UmObject *, UmObject *arg) {
    int fd = UmObject_AsFileDescriptor(arg);
    // The helper reports a bad argument by a negative result with its exception already set, so
    // errno is not consulted here.
    if (fd < 0)
        return nullptr;
    if (um_without_lock([fd] { return fchdir(fd); }) < 0)
        return posix_error();
    return none();
}

UmObject *posix_chmod(UmObject *, UmObject *args) {
    Path path;
    int mode;
    if (!UmArg_ParseTuple(args, "eti:chmod", fs_encoding(), path.out(), &mode))
        return parse_failed(path);
    return path_call(path, [mode](const char *p) { return chmod(p, (mode_t)mode); });
}

UmObject *posix_chown(UmObject *, UmObject *args) {
    Path path;
    int uid, gid;
    if (!UmArg_ParseTuple(args, "etii:chown", fs_encoding(), path.out(), &uid, &gid))
        return parse_failed(path);
    // The casts keep the host's convention for -1: as an unsigned id it is the largest value,
    // which chown and lchown take as leaving that owner or group unchanged.
    return path_call(path, [=](const char *p) { return chown(p, (uid_t)uid, (gid_t)gid); });
}

UmObject *posix_lchown(UmObject *, UmObject *args) {
    Path path;
    int uid, gid;
    if (!UmArg_ParseTuple(args, "etii:lchown", fs_encoding(), path.out(), &uid, &gid))
        return parse_failed(path);
    return path_call(path, [=](const char *p) { return lchown(p, (uid_t)uid, (gid_t)gid); });
}

// The working directory in the host's form, in a buffer of 1026 bytes.
char *current_directory(char (&buf)[1026]) {
    // The reference parameter fixes the size at 1026, so the host gets the true limit. A directory
    // whose name with its NUL needs more makes getcwd return null, and both callers turn that into
    // OSError.
    return um_without_lock([&] { return getcwd(buf, sizeof buf); });
}

UmObject *posix_getcwd(UmObject *, UmObject *) {
    char buf[1026];
    if (current_directory(buf) == nullptr)
        return posix_error();
    return UmString_FromString(buf);
}

UmObject *posix_getcwdu(UmObject *, UmObject *) {
    char buf[1026];
    if (current_directory(buf) == nullptr)
        return posix_error();
    return UmUnicode_Decode(buf, (int)strlen(buf), fs_encoding(), "strict");
}

// Runs a call of two parsed paths; its failure carries no file name.
template <typename Call>
UmObject *two_path_call(UmObject *args, const char *format, Call call) {
    // The format passed in must hold two "et" units, because four arguments are supplied for them:
    // an encoding and a buffer address for each path. If the second unit fails, both paths are
    // forgotten together.
    Path src, dst;
    if (!UmArg_ParseTuple(args, format, fs_encoding(), src.out(), fs_encoding(), dst.out()))
        return parse_failed(src, dst);
    // The second conversion is tried only when the first succeeds, so errno belongs to the path
    // that did not fit. With two names involved, the exception names neither.
    if (!src.convert() || !dst.convert())
        return posix_error();
    if (um_without_lock([&] { return call(src.host(), dst.host()); }) != 0)
        return posix_error();
    return none();
}

UmObject *posix_link(UmObject *, UmObject *args) {
    return two_path_call(args, "etet:link", [](const char *a, const char *b) { return link(a, b); });
}

UmObject *posix_rename(UmObject *, UmObject *args) {
    return two_path_call(args, "etet:rename",
                         [](const char *a, const char *b) { return rename(a, b); });
}

UmObject *posix_symlink(UmObject *, UmObject *args) {
    return two_path_call(args, "etet:symlink",
                         [](const char *a, const char *b) { return symlink(a, b); });
}

bool is_dot_or_dotdot(const char *name) {
    // The tests stop at the first mismatch, so a short name is not read past its NUL. "." and ".."
    // match; ".a" and "..." do not.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Names come in the platform's order, without "." and "..". For a unicode
// argument each name is decoded, and one that does not decode stays a str.
UmObject *posix_listdir(UmObject *, UmObject *args) {
    UmObject *ignored;
    // This first parse serves only to learn whether the argument is a unicode object. Its failure
    // leaves an exception set, which has to be cleared before the real parse, or a later success
    // would come back with an error pending.
    bool as_unicode = UmArg_ParseTuple(args, "U:listdir", &ignored) != 0;
    if (!as_unicode)
        UmErr_Clear();
    Path path;
    if (!UmArg_ParseTuple(args, "et:listdir", fs_encoding(), path.out()))
        return parse_failed(path);
    if (!path.convert())
        return posix_error_with_name(path.name());
    DIR *dir = opendir(path.host());
    if (dir == nullptr)
        return posix_error_with_name(path.name());
    // From here on an error is shown by an empty list reference: that ends the loop, still passes
    // through closedir, and makes release() return null. A failed UmList_New takes the same way
    // without entering the loop.
    UmRef list(UmList_New(0));
    while (list) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because the work done on the previous name may have left
        // a value in it.
        errno = 0;
        struct dirent *ep = readdir(dir);
        if (ep == nullptr) {
            if (errno != 0) {
                posix_error_with_name(path.name());
                list.reset();
            }
            break;
        }
        if (is_dot_or_dotdot(ep->d_name))
            continue;
        UmRef name(UmString_FromString(ep->d_name));
        if (name && as_unicode) {
            // Decoding failures are cleared and the byte string stays, so one odd name does not
            // cost the script the whole listing. The list may thus hold both str and unicode
            // items.
            UmObject *u = UmUnicode_FromEncodedObject(name.get(), fs_encoding(), "strict");
            if (u != nullptr)
                name.reset(u);
            else
                UmErr_Clear();
        }
        // The list is expected to keep its own reference to the item, so `name` drops its one at
        // the end of each turn.
        if (!name || UmList_Append(list.get(), name.get()) < 0)
            list.reset();
    }
    closedir(dir);
    return list.release();
}

UmObject *posix_mkdir(UmObject *, UmObject *args) {
    Path path;
    int mode = 0777;
    if (!UmArg_ParseTuple(args, "et|i:mkdir", fs_encoding(), path.out(), &mode))
        return parse_failed(path);
    return path_call(path, [mode](const char *p) { return mkdir(p, (mode_t)mode); });
}

// The link's target whole, however long: the buffer grows until the
// target fits with room to spare.
UmObject *posix_readlink(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:readlink", &name))
        return nullptr;
    char host[kHostPathMax];
    if (!to_host(name, host))
        return posix_error_with_name(name);
    // readlink cuts off silently at the size it is given, so a result that fills the buffer may be
    // incomplete. A target of 600 bytes fills the first 512, the string is dropped, and with 1024
    // the answer 600 is below the size and accepted. A target of exactly 512 also needs the second
    // round.
    for (long long size = 512;; size *= 2) {
        // The size is a long long so that doubling 1073741824 gives 2147483648 and is caught here,
        // before the cast to int below could overflow.
        if (size > INT_MAX)
            return UmErr_NoMemory();
        UmObject *target = UmString_FromStringAndSize(nullptr, (int)size);
        if (target == nullptr)
            return nullptr;
        char *buf = UmString_AS_STRING(target);
        ssize_t n = um_without_lock([&] { return readlink(host, buf, (size_t)size); });
        if (n < 0) {
            Um_DECREF(target);
            return posix_error_with_name(name);
        }
        if (n < size) {
            // The string was made with the full buffer size, and readlink writes no NUL, so the
            // length has to be set from the byte count.
            if (_UmString_Resize(&target, (int)n) < 0)
                return nullptr;
            return target;
        }
        Um_DECREF(target);
    }
}

UmObject *posix_rmdir(UmObject *, UmObject *args) {
    Path path;
    if (!UmArg_ParseTuple(args, "et:rmdir", fs_encoding(), path.out()))
        return parse_failed(path);
    return path_call(path, [](const char *p) { return rmdir(p); });
}

template <typename Call>
UmObject *stat_call(UmObject *args, const char *format, Call call) {
    Path path;
    if (!UmArg_ParseTuple(args, format, fs_encoding(), path.out()))
        return parse_failed(path);
    if (!path.convert())
        return posix_error_with_name(path.name());
    // The structure lives in this frame and is filled while the lock is released; the record is
    // built only after the lock is held again.
    struct stat st;
    if (um_without_lock([&] { return call(path.host(), &st); }) != 0)
        return posix_error_with_name(path.name());
    return stat_result_from_stat(st);
}

UmObject *posix_stat(UmObject *, UmObject *args) {
    // `call` supplies the one difference between stat and lstat: whether a link at the end of the
    // path is followed.
    return stat_call(args, "et:stat", [](const char *p, struct stat *st) { return stat(p, st); });
}

UmObject *posix_lstat(UmObject *, UmObject *args) {
    return stat_call(args, "et:lstat", [](const char *p, struct stat *st) { return lstat(p, st); });
}

UmObject *posix_fstat(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "i:fstat", &fd))
        return nullptr;
    struct stat st;
    if (um_without_lock([&] { return fstat(fd, &st); }) != 0)
        return posix_error();
    return stat_result_from_stat(st);
}

UmObject *posix_stat_float_times(UmObject *, UmObject *args) {
    int newval = -1;
    if (!UmArg_ParseTuple(args, "|i:stat_float_times", &newval))
        return nullptr;
    // -1 stands for "no argument", so a script that passes -1 itself also gets the current setting
    // back. Other values are stored and affect only records made afterwards.
    if (newval == -1)
        return UmBool_FromLong(float_times);
    float_times = newval;
    return none();
}

UmObject *posix_unlink(UmObject *, UmObject *args) {
    Path path;
    if (!UmArg_ParseTuple(args, "et:remove", fs_encoding(), path.out()))
        return parse_failed(path);
    return path_call(path, [](const char *p) { return unlink(p); });
}

// One time of utime: a float gives whole seconds and microseconds (a
// negative fraction counts as none), anything else whole seconds.
int time_argument_split(UmObject *t, struct timeval *tv) {
    if (UmFloat_Check(t)) {
        double value = UmFloat_AsDouble(t);
        // The conversion to an integer drops the fraction toward zero, and what is left over
        // becomes the microseconds: 12.75 gives 12 seconds and 750000 microseconds.
        UmRef whole(UmNumber_Int(t));
        if (!whole)
            return -1;
        long secs = UmInt_AsLong(whole.get());
        // -1 is also a legitimate time, one second before the epoch, so it counts as a failure
        // only when an exception is pending.
        if (secs == -1 && UmErr_Occurred())
            return -1;
        long usecs = (long)((value - (double)secs) * 1e6);
        tv->tv_sec = secs;
        // For -1.5 the seconds are -1 and the rest is -500000. The host wants microseconds from 0
        // to 999999, so the rest is dropped and the time becomes -1 exactly.
        tv->tv_usec = usecs < 0 ? 0 : usecs;
        return 0;
    }
    long secs = UmInt_AsLong(t);
    if (secs == -1 && UmErr_Occurred())
        return -1;
    tv->tv_sec = secs;
    tv->tv_usec = 0;
    return 0;
}

UmObject *posix_utime(UmObject *, UmObject *args) {
    Path path;
    UmObject *arg;
    if (!UmArg_ParseTuple(args, "etO:utime", fs_encoding(), path.out(), &arg))
        return parse_failed(path);
    struct timeval times[2];
    // None selects the null pointer passed to utimes below, which the host takes as the present
    // moment for both times; `times` then stays unset and unread.
    bool now = arg == Um_None;
    if (!now) {
        // The type is tested before the size, and both before the items are taken with the
        // unchecked macro. The exceptions raised here leave `path` to its destructor.
        if (!UmTuple_Check(arg) || UmTuple_Size(arg) != 2) {
            UmErr_SetString(UmExc_TypeError, "utime() arg 2 must be a tuple (atime, mtime)");
            return nullptr;
        }
        if (time_argument_split(UmTuple_GET_ITEM(arg, 0), &times[0]) < 0 ||
            time_argument_split(UmTuple_GET_ITEM(arg, 1), &times[1]) < 0)
            return nullptr;
    }
    return path_call(path, [&](const char *p) { return utimes(p, now ? nullptr : times); });
}

UmObject *posix_mkfifo(UmObject *, UmObject *args) {
    const char *name;
    int mode = 0666;
    if (!UmArg_ParseTuple(args, "s|i:mkfifo", &name, &mode))
        return nullptr;
    char host[kHostPathMax];
    if (!to_host(name, host))
        return posix_error();
    if (um_without_lock([&] { return mkfifo(host, (mode_t)mode); }) < 0)
        return posix_error();
    return none();
}

UmObject *posix_statvfs(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:statvfs", &name))
        return nullptr;
    char host[kHostPathMax];
    if (!to_host(name, host))
        return posix_error_with_name(name);
    struct statvfs st;
    if (um_without_lock([&] { return statvfs(host, &st); }) != 0)
        return posix_error_with_name(name);
    return statvfs_result_from_statvfs(st);
}

UmObject *posix_fstatvfs(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "i:fstatvfs", &fd))
        return nullptr;
    struct statvfs st;
    if (um_without_lock([&] { return fstatvfs(fd, &st); }) != 0)
        return posix_error();
    return statvfs_result_from_statvfs(st);
}

// ---------------------------------------------------------------------------
// Processes

// The interpreter ignores SIGPIPE (a write to a closed pipe is an error it
// reports), and an ignored action survives exec: a program it starts gets
// the default action back, as from a shell, and the interpreter's own
// comes back after the start (or the failed exec). Other threads do not
// run in between.
class DefaultSigpipeForChild {
public:
    // The present action is read first, and a change is made only if it is SIG_IGN. A handler
    // needs no change, since exec itself resets caught signals to their default. restore_ becomes
    // true only when the last step succeeded, so the destructor undoes nothing that was not done.
    // The action belongs to the whole process, which is why the thread-aware route resets the
    // signal through spawn_shell instead.
    DefaultSigpipeForChild() {
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        restore_ = sigaction(SIGPIPE, nullptr, &old_) == 0 && old_.sa_handler == SIG_IGN &&
                   sigaction(SIGPIPE, &dfl, nullptr) == 0;
    }
    ~DefaultSigpipeForChild() {
        if (restore_)
            sigaction(SIGPIPE, &old_, nullptr);
    }
    // Two copies would both put the old action back, the second possibly after someone had changed
    // it again.
    DefaultSigpipeForChild(const DefaultSigpipeForChild &) = delete;
    DefaultSigpipeForChild &operator=(const DefaultSigpipeForChild &) = delete;

private:
    struct sigaction old_;
    bool restore_;
};

// The host's waitpid, with the host's status. With other threads about,
// the wait lets them run, polling the child; in the main thread a signal
// ends it with EINTR as it ends the host's own wait, unless `signals_end_it`
// is false (the wait then goes on until the child is there). The caller
// has given up the interpreter lock.
pid_t wait_for_host_child(pid_t pid, int *host_status, int options, bool signals_end_it) {
    *host_status = 0;
    // Without threads there is nobody to hold up, and with WNOHANG the host returns at once, so in
    // both cases a single direct call is enough.
    if (!UmEval_ThreadsInitialized() || (options & WNOHANG))
        return waitpid(pid, host_status, options);
    // The pause doubles from 1 millisecond while it is below 50: 1, 2, 4, 8, 16, 32, then 64 for
    // good. Short commands are noticed quickly, and long ones cost about 16 polls a second.
    long long pause_us = 1000;
    for (;;) {
        // WNOHANG makes 0 mean "still running". Any other result, a process or -1 with errno, is
        // final and goes back to the caller with the status the host wrote.
        pid_t result = waitpid(pid, host_status, options | WNOHANG);
        if (result != 0)
            return result;
        // No descriptors are passed, so either call serves as a sleep. The choice decides whether
        // a signal stops the wait, as posix_wait needs, or the polling resumes, as system and
        // popen need so as not to leave their command unreaped.
        int n = signals_end_it ? _UmOS_Select(0, nullptr, nullptr, nullptr, pause_us)
                               : UmThread_Select(0, nullptr, nullptr, nullptr, pause_us);
        if (n < 0 && (signals_end_it || errno != EINTR))
            return -1;
        if (pause_us < 50000)
            pause_us *= 2;
    }
}

// The host's waitpid in the platform's status layout, ended by a signal in
// the main thread (see wait_for_host_child).
pid_t wait_for_child(pid_t pid, int *status, int options) {
    // A result of 0 (WNOHANG with no child finished) and -1 both report status 0, so the host
    // status is translated only when a child was really collected. posix_waitpid then returns (0,
    // 0) for the first case.
    int host_status;
    pid_t result = wait_for_host_child(pid, &host_status, options, true);
    *status = result > 0 ? UmOS_WaitStatusFromHost(host_status) : 0;
    return result;
}

// Starts "sh -c command" for system and popen while threads exist, with
// `actions` (or none), and with the signals of `defaults` and SIGPIPE at
// their default actions: posix_spawn's result (0, or an error number), the
// process in *pid.
int spawn_shell(const char *command, const posix_spawn_file_actions_t *actions,
                sigset_t defaults, pid_t *pid) {
    // `defaults` is a copy, so adding SIGPIPE leaves the caller's set alone.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag posix_spawn would disregard the signal set. The reset takes place in the
    // new process only, and the interpreter's own actions stay as they are.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                    const_cast<char *>(command), nullptr};
    // The result is the error number itself and errno is not the place to look, which is why
    // popen_with_threads copies `rc` into errno when it fails.
    int rc = posix_spawn(pid, "/bin/sh", actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

// system(3) for a process with threads, whose wait for the command lets the
// other threads run. The rest is as the C library does it: the command runs
// as "sh -c command"; while it runs, SIGINT and SIGQUIT are ignored (the
// terminal's interrupt is the command's), and it starts with them, and
// SIGPIPE, at their default actions unless they were ignored before; a shell
// that cannot be started gives the status of an exit with 127. Commands
// that threads run at the same time share the ignoring (the signal module's
// _UmOS_IgnoreInterruptsForCommand), which ends with the last of them. The
// caller has given up the interpreter lock.
int system_with_threads(const char *command) {
    sigset_t defaults;
    sigemptyset(&defaults);
    // Has to come before the start, since it also reports through `defaults` which signals the
    // command gets back at their default action. _UmOS_RestoreInterrupts below is its partner and
    // is reached on every path.
    _UmOS_IgnoreInterruptsForCommand(&defaults);
    pid_t pid;
    int status;
    // A shell that did not start is given the host status word for exit code 127, which is 127
    // shifted left by 8, or 32512. posix_system translates it like a real one, and the script sees
    // 127 in the low eight bits.
    if (spawn_shell(command, nullptr, defaults, &pid) != 0)
        status = W_EXITCODE(127, 0);
    else if (wait_for_host_child(pid, &status, 0, false) != pid)
        status = -1;
    // Restoring the signals may change errno, so the value left by the wait is carried across it.
    int err = errno;
    _UmOS_RestoreInterrupts();
    errno = err;
    return status;
}

UmObject *posix_system(UmObject *, UmObject *args) {
    const char *command;
    if (!UmArg_ParseTuple(args, "s:system", &command))
        return nullptr;
    // The lambda returns a host status on both routes, so there is one translation afterwards. -1
    // is no status word but a failed call, and it is passed on as -1 without an exception.
    int sts = um_without_lock([command] {
        if (UmEval_ThreadsInitialized())
            return system_with_threads(command);
        DefaultSigpipeForChild child;
        return system(command);
    });
    return UmInt_FromLong(sts == -1 ? -1 : UmOS_WaitStatusFromHost(sts));
}

UmObject *posix_umask(UmObject *, UmObject *args) {
    int mask;
    if (!UmArg_ParseTuple(args, "i:umask", &mask))
        return nullptr;
    // The host's umask has no failure case, so there is nothing to check; the old mask is
    // returned.
    return UmInt_FromLong((long)umask((mode_t)mask));
}

UmObject *posix_nice(UmObject *, UmObject *args) {
    int increment;
    if (!UmArg_ParseTuple(args, "i:nice", &increment))
        return nullptr;
    // nice may rightly return -1, for instance when 4 is changed by -5. Clearing errno first makes
    // it the only sign of a real failure.
    errno = 0;
    int value = nice(increment);
    if (value == -1 && errno != 0)
        return posix_error();
    return UmInt_FromLong(value);
}

// The node name is the host name up to its first '.'.
UmObject *posix_uname(UmObject *, UmObject *) {
    struct utsname u;
    if (um_without_lock([&] { return uname(&u); }) < 0)
        return posix_error();
    // The cut is made inside the local structure: "box.local" becomes "box", and a name without a
    // dot is left whole.
    char *dot = strchr(u.nodename, '.');
    if (dot != nullptr)
        *dot = '\0';
    return Um_BuildValue("(sssss)", u.sysname, u.nodename, u.release, u.version, u.machine);
}

// In seconds: the counts are divided by the host's tick rate.
UmObject *posix_times(UmObject *, UmObject *) {
    struct tms t;
    errno = 0;
    clock_t elapsed = times(&t);
    if (elapsed == (clock_t)-1)
        return posix_error();
    // With 100 ticks a second, a count of 250 is reported as 2.5. The division is done in double,
    // so parts of a second are kept.
    double ticks = (double)sysconf(_SC_CLK_TCK);
    return Um_BuildValue("ddddd", (double)t.tms_utime / ticks, (double)t.tms_stime / ticks,
                         (double)t.tms_cutime / ticks, (double)t.tms_cstime / ticks,
                         (double)elapsed / ticks);
}

UmObject *posix__exit(UmObject *, UmObject *args) {
    int status;
    if (!UmArg_ParseTuple(args, "i:_exit", &status))
        return nullptr;
    _exit(status);
}

UmObject *posix_abort(UmObject *, UmObject *) { abort(); }

// A null-terminated array of strings made by the argument parser, each
// released with the array on every way out.
class StringArray {
public:
    // The order of use is allocate(n) once, then at most n calls of add(), then get(). At each
    // point after allocate() the array is terminated, so it can be passed to exec or destroyed
    // half filled.
    StringArray() = default;
    ~StringArray() {
        if (items_ == nullptr)
            return;
        // Only the filled_ strings are released, since the slots after the terminator were never
        // written. That makes it right to give up midway through fill_arguments or the environment
        // loop.
        for (int i = 0; i < filled_; i++)
            UmMem_Free(items_[i]);
        UmMem_Free(items_);
    }
    StringArray(const StringArray &) = delete;
    StringArray &operator=(const StringArray &) = delete;

    // Room for n strings and the terminating null. False with MemoryError.
    bool allocate(int n) {
        // The limit keeps (n + 1) * sizeof(char *) from wrapping round to a small size. A negative
        // n is turned away first, because the cast would make it huge.
        if (n < 0 || (size_t)n >= SIZE_MAX / sizeof(char *) - 1) {
            UmErr_NoMemory();
            return false;
        }
        items_ = (char **)UmMem_Malloc(((size_t)n + 1) * sizeof(char *));
        if (items_ == nullptr) {
            UmErr_NoMemory();
            return false;
        }
        items_[0] = nullptr;
        return true;
    }
    // Takes over a string from UmMem_Malloc.
    void add(char *s) {
        // There is no bounds check: the caller must have allocated for at least as many strings as
        // it adds. The terminator is moved along at once, into the extra slot after the last
        // string.
        items_[filled_++] = s;
        items_[filled_] = nullptr;
    }
    char **get() const { return items_; }

private:
    char **items_ = nullptr;
    int filled_ = 0;
};

// The list or tuple `seq` as argument strings, each through an "et" unit;
// an item that is not a string fails with TypeError `message`.
bool fill_arguments(StringArray &argv, UmObject *seq, const char *message) {
    // The callers have already made sure that `seq` is a list or a tuple, so anything that is not
    // a list is read as a tuple.
    bool is_list = UmList_Check(seq);
    int n = is_list ? UmList_Size(seq) : UmTuple_Size(seq);
    if (!argv.allocate(n))
        return false;
    for (int i = 0; i < n; i++) {
        UmObject *item = is_list ? UmList_GetItem(seq, i) : UmTuple_GetItem(seq, i);
        // Each item gets a fresh pointer for the parser to fill, which add() then owns. When the
        // parse fails nothing is added, and the strings before it go with the caller's
        // StringArray.
        char *s = nullptr;
        if (!UmArg_Parse(item, "et", fs_encoding(), &s)) {
            // Replaces whatever the parser reported, so every failed item gives the caller's
            // message.
            UmErr_SetString(UmExc_TypeError, message);
            return false;
        }
        argv.add(s);
    }
    return true;
}

UmObject *posix_execv(UmObject *, UmObject *args) {
    Path path;
    UmObject *argv_obj;
    if (!UmArg_ParseTuple(args, "etO:execv", fs_encoding(), path.out(), &argv_obj))
        return parse_failed(path);
    if (!UmList_Check(argv_obj) && !UmTuple_Check(argv_obj)) {
        UmErr_SetString(UmExc_TypeError, "execv() arg 2 must be a tuple or list");
        return nullptr;
    }
    StringArray argv;
    if (!fill_arguments(argv, argv_obj, "execv() arg 2 must contain only strings"))
        return nullptr;
    // All work that can fail for reasons of its own is done before the signal action is touched.
    if (!path.convert())
        return posix_error();
    {
        // A successful execv does not return, so the destructor matters only for a failure. The
        // inner block makes it run before the exception is built, and the interpreter then goes on
        // with SIGPIPE as it was.
        DefaultSigpipeForChild child;
        execv(path.host(), argv.get());
    }
    return posix_error();
}

UmObject *posix_execve(UmObject *, UmObject *args) {
    Path path;
    UmObject *argv_obj, *env;
    if (!UmArg_ParseTuple(args, "etOO:execve", fs_encoding(), path.out(), &argv_obj, &env))
        return parse_failed(path);
    if (!UmList_Check(argv_obj) && !UmTuple_Check(argv_obj)) {
        UmErr_SetString(UmExc_TypeError, "execve() arg 2 must be a tuple or list");
        return nullptr;
    }
    if (!UmMapping_Check(env)) {
        UmErr_SetString(UmExc_TypeError, "execve() arg 3 must be a mapping object");
        return nullptr;
    }
    StringArray argv;
    if (!fill_arguments(argv, argv_obj, "execve() arg 2 must contain only strings"))
        return nullptr;
    // The count fixes the size of the array, and the loop below runs to exactly this number. A
    // longer keys() list is cut there and cannot run past the allocation.
    int n = UmMapping_Size(env);
    if (n < 0)
        return nullptr;
    StringArray envp;
    if (!envp.allocate(n))
        return nullptr;
    // Keys and values are fetched as two lists and matched by position, so the mapping must give
    // both in the same order. The references are held to the end of the function because k and v
    // in the loop point into their items.
    UmRef keys(UmObject_CallMethod(env, "keys", nullptr));
    UmRef values(UmObject_CallMethod(env, "values", nullptr));
    if (!keys || !values)
        return nullptr;
    if (!UmList_Check(keys.get()) || !UmList_Check(values.get())) {
        UmErr_SetString(UmExc_TypeError, "execve(): env.keys() or env.values() is not a list");
        return nullptr;
    }
    for (int j = 0; j < n; j++) {
        UmObject *key = UmList_GetItem(keys.get(), j);
        UmObject *value = UmList_GetItem(values.get(), j);
        // A list shorter than the mapping's size ends up here, with the exception that the item
        // access left behind.
        if (key == nullptr || value == nullptr)
            return nullptr;
        const char *k, *v;
        if (!UmArg_Parse(key, "s;execve() arg 3 contains a non-string key", &k) ||
            !UmArg_Parse(value, "s;execve() arg 3 contains a non-string value", &v))
            return nullptr;
        // The 2 is for '=' and the NUL: "LANG" and "C" need 4 + 1 + 2 = 7 bytes for "LANG=C".
        size_t len = strlen(k) + strlen(v) + 2;
        char *entry = (char *)UmMem_Malloc(len);
        if (entry == nullptr)
            return UmErr_NoMemory();
        UmOS_snprintf(entry, len, "%s=%s", k, v);
        envp.add(entry);
    }
    if (!path.convert())
        return posix_error();
    {
        DefaultSigpipeForChild child;
        execve(path.host(), argv.get(), envp.get());
    }
    return posix_error();
}

// The child goes on with the calling thread alone and handles its own
// signals.
UmObject *posix_fork(UmObject *, UmObject *) {
    // Both processes return from this call. The parent gets the child's number and goes straight
    // to the result; the child gets 0 and first runs UmOS_AfterFork, before any script code of its
    // own.
    pid_t pid = UmThread_Fork();
    if (pid == -1)
        return posix_error();
    if (pid == 0)
        UmOS_AfterFork();
    return UmInt_FromLong((long)pid);
}

UmObject *posix_getegid(UmObject *, UmObject *) { return from_unsigned(getegid()); }
UmObject *posix_geteuid(UmObject *, UmObject *) { return from_unsigned(geteuid()); }
UmObject *posix_getgid(UmObject *, UmObject *) { return from_unsigned(getgid()); }
UmObject *posix_getuid(UmObject *, UmObject *) { return from_unsigned(getuid()); }
UmObject *posix_getpid(UmObject *, UmObject *) { return UmInt_FromLong((long)getpid()); }
UmObject *posix_getpgrp(UmObject *, UmObject *) { return UmInt_FromLong((long)getpgrp()); }
UmObject *posix_getppid(UmObject *, UmObject *) { return UmInt_FromLong((long)getppid()); }

// The host is asked for its count first, then for at most that many ids.
UmObject *posix_getgroups(UmObject *, UmObject *) {
    int n = getgroups(0, nullptr);
    if (n < 0)
        return posix_error();
    // One element is requested even when there are no groups, because a request for 0 bytes might
    // give null and look like a lack of memory.
    gid_t *groups = UmMem_New(gid_t, n > 0 ? n : 1);
    if (groups == nullptr)
        return UmErr_NoMemory();
    // The second count is the one the loop uses, since it tells how many ids were written.
    n = getgroups(n, groups);
    if (n < 0) {
        UmMem_Free(groups);
        return posix_error();
    }
    UmObject *list = UmList_New(0);
    for (int i = 0; list != nullptr && i < n; i++) {
        UmObject *id = from_unsigned(groups[i]);
        // A failure drops the list and sets it to null, which ends the loop through its condition.
        // The id is released in every case, as the list holds its own reference, and the buffer is
        // freed on the common way out.
        if (id == nullptr || UmList_Append(list, id) < 0)
            Um_CLEAR(list);
        Um_XDECREF(id);
    }
    UmMem_Free(groups);
    return list;
}

UmObject *posix_getlogin(UmObject *, UmObject *) {
    // errno is cleared to tell a reported failure from a plain "no name", which gets its own
    // message. The earlier value is put back at the end, so this function leaves errno as it found
    // it.
    int saved = errno;
    errno = 0;
    char *name = getlogin();
    UmObject *result = nullptr;
    if (name != nullptr)
        result = UmString_FromString(name);
    else if (errno != 0)
        posix_error();
    else
        UmErr_SetString(UmExc_OSError, "unable to determine login name");
    errno = saved;
    return result;
}

// The signal number is the platform's; 0 tests that the process exists.
UmObject *posix_kill(UmObject *, UmObject *args) {
    int pid, sig;
    if (!UmArg_ParseTuple(args, "ii:kill", &pid, &sig))
        return nullptr;
    // 0 needs its own branch because the translation also uses 0 for a number it does not know.
    // Without the test below, an unknown signal would quietly become the existence check and seem
    // to succeed.
    int host_sig = sig == 0 ? 0 : UmOS_SignalToHost(sig);
    if (sig != 0 && host_sig == 0) {
        errno = EINVAL;
        return posix_error();
    }
    if (kill((pid_t)pid, host_sig) == -1)
        return posix_error();
    return none();
}

int popen_close(FILE *fp) {
    // The file object calls this on close. The host status is brought into the platform's layout,
    // so that WEXITSTATUS and its companions work on it; -1 is kept apart as the failure of pclose
    // itself.
    int sts = pclose(fp);
    return sts == -1 ? -1 : UmOS_WaitStatusFromHost(sts);
}

// popen(3) for a process with threads, whose close waits for the command
// letting the other threads run (pclose would stop them all). The rest is
// as the C library does it: mode "r" or "w" (with 'e' allowed), the command
// runs as "sh -c command" with the other end of a pipe as its standard
// output or input, the interpreter's end is closed in programs it starts,
// and the command starts with SIGPIPE's default action. Streams opened so
// are listed with their command's process.
struct ThreadedPopen {
    FILE *fp;
    pid_t pid;
    ThreadedPopen *next;
};
// New entries go to the front, and threaded_popen_close takes them out. It is what links a stream
// back to the process to wait for, since a FILE does not carry that.
ThreadedPopen *threaded_popens = nullptr;

FILE *popen_with_threads(const char *command, const char *mode) {
    // Exactly one of the two flags must end up true. "r" and "re" pass; "rw" sets both, an unknown
    // letter sets both on purpose, and a mode with neither letter leaves both false, so the one
    // comparison below rejects all of these with EINVAL.
    bool reading = false, writing = false;
    for (const char *m = mode; *m != '\0'; m++) {
        if (*m == 'r')
            reading = true;
        else if (*m == 'w')
            writing = true;
        else if (*m != 'e')
            reading = writing = true;
    }
    if (reading == writing) {
        errno = EINVAL;
        return nullptr;
    }
    ThreadedPopen *entry = (ThreadedPopen *)malloc(sizeof(ThreadedPopen));
    int fds[2];
    // The entry is allocated before the pipe and the process exist, so no lack of memory can turn
    // up later with a command already running. If pipe2 fails, or the allocation did, free copes
    // with either since it accepts null.
    if (entry == nullptr || pipe2(fds, O_CLOEXEC) != 0) {
        free(entry);
        return nullptr;
    }
    // fds[0] is the reading end. For mode "r" the interpreter keeps fds[0], and the command gets
    // fds[1] as descriptor 1; for "w" the interpreter keeps fds[1], and the command gets fds[0] as
    // descriptor 0.
    int ours = reading ? fds[0] : fds[1];
    int theirs = reading ? fds[1] : fds[0];
    int target = reading ? 1 : 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Moved to the standard descriptor, where close-on-exec does not follow;
    // one that is there already has it cleared.
    if (theirs != target)
        posix_spawn_file_actions_adddup2(&actions, theirs, target);
    else
        fcntl(theirs, F_SETFD, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    pid_t pid;
    int rc = spawn_shell(command, &actions, defaults, &pid);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must not keep the command's end. While reading, an open writing end here would
    // mean that the end of the file never arrives, even after the command has gone.
    close(theirs);
    FILE *fp = rc == 0 ? fdopen(ours, reading ? "r" : "w") : nullptr;
    if (fp == nullptr) {
        // Saved before close and the wait, which may change errno. A failed start has its number
        // in rc, a failed fdopen in errno.
        int err = rc != 0 ? rc : errno;
        close(ours);
        // The command did start but no stream can be given out. Its pipe is closed already, and it
        // is waited for here so that it does not stay behind as a zombie.
        if (rc == 0) {
            int status;
            wait_for_host_child(pid, &status, 0, false);
        }
        free(entry);
        errno = err;
        return nullptr;
    }
    entry->fp = fp;
    entry->pid = pid;
    entry->next = threaded_popens;
    threaded_popens = entry;
    return fp;
}

// Closes a stream of popen_with_threads and waits for its command: the
// command's status in the platform's layout, or -1 with errno.
int threaded_popen_close(FILE *fp) {
    pid_t pid = -1;
    // `p` points at the link that leads to the current entry, either the list head or some `next`,
    // so taking out the first entry needs no special case.
    for (ThreadedPopen **p = &threaded_popens; *p != nullptr; p = &(*p)->next) {
        if ((*p)->fp == fp) {
            ThreadedPopen *entry = *p;
            *p = entry->next;
            pid = entry->pid;
            free(entry);
            break;
        }
    }
    // The entry is unlinked first, because after fclose the same FILE address may be handed out
    // for a new stream. The close itself must precede the wait: a command reading its input ends
    // only when it sees the end of the pipe.
    fclose(fp);
    int status;
    // A stream that is not in the list leaves pid at -1, which waitpid would read as "any child";
    // the test keeps it from collecting a stranger's exit status and reports ECHILD.
    if (pid < 0 || wait_for_host_child(pid, &status, 0, false) != pid) {
        if (pid < 0)
            errno = ECHILD;
        return -1;
    }
    return UmOS_WaitStatusFromHost(status);
}

// "rb" and "rt" are "r", "wb" and "wt" are "w": the host's pipes have no
// text mode. The command names the file; closing it gives the exit status.
UmObject *posix_popen(UmObject *, UmObject *args) {
    char *command;
    char *mode = (char *)"r";
    int bufsize = -1;
    if (!UmArg_ParseTuple(args, "s|si:popen", &command, &mode, &bufsize))
        return nullptr;
    if (strcmp(mode, "rb") == 0 || strcmp(mode, "rt") == 0)
        mode = (char *)"r";
    else if (strcmp(mode, "wb") == 0 || strcmp(mode, "wt") == 0)
        mode = (char *)"w";
    // Decided once and used for both the opening and the closing function. pclose knows only
    // streams made by popen, so a thread started between the two steps must not change the
    // pairing.
    bool threads = UmEval_ThreadsInitialized();
    FILE *fp = um_without_lock([&] {
        if (threads)
            return popen_with_threads(command, mode);
        DefaultSigpipeForChild child;
        return popen(command, mode);
    });
    if (fp == nullptr)
        return posix_error();
    // From here the stream is closed through the function passed in, and the result of that
    // function is the command's status.
    UmObject *f =
        UmFile_FromFile(fp, command, mode, threads ? threaded_popen_close : popen_close);
    if (f != nullptr)
        UmFile_SetBufSize(f, bufsize);
    return f;
}

UmObject *posix_setuid(UmObject *, UmObject *args) {
    int uid;
    if (!UmArg_ParseTuple(args, "i:setuid", &uid))
        return nullptr;
    if (setuid((uid_t)uid) < 0)
        return posix_error();
    return none();
}

UmObject *posix_setgid(UmObject *, UmObject *args) {
    int gid;
    if (!UmArg_ParseTuple(args, "i:setgid", &gid))
        return nullptr;
    if (setgid((gid_t)gid) < 0)
        return posix_error();
    return none();
}

UmObject *posix_wait(UmObject *, UmObject *) {
    // The status is written inside the lambda and read only after the lock is back. -1 asks for
    // any child of this process.
    int status = 0;
    pid_t pid = um_without_lock([&] { return wait_for_child(-1, &status, 0); });
    if (pid == -1)
        return posix_error();
    return Um_BuildValue("ii", (int)pid, status);
}

UmObject *posix_waitpid(UmObject *, UmObject *args) {
    int pid, options;
    if (!UmArg_ParseTuple(args, "ii:waitpid", &pid, &options))
        return nullptr;
    // WNOHANG and its companions are the platform's values and must be translated, because
    // wait_for_host_child tests the host's WNOHANG bit.
    int host_options = UmOS_WaitOptionsToHost(options);
    int status = 0;
    pid_t result =
        um_without_lock([&] { return wait_for_child((pid_t)pid, &status, host_options); });
    if (result == -1)
        return posix_error();
    return Um_BuildValue("ii", (int)result, status);
}

UmObject *posix_setsid(UmObject *, UmObject *) {
    if (setsid() < 0)
        return posix_error();
    return none();
}

UmObject *posix_setpgid(UmObject *, UmObject *args) {
    int pid, pgrp;
    if (!UmArg_ParseTuple(args, "ii:setpgid", &pid, &pgrp))
        return nullptr;
    if (setpgid((pid_t)pid, (pid_t)pgrp) < 0)
        return posix_error();
    return none();
}

UmObject *posix_tcgetpgrp(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "i:tcgetpgrp", &fd))
        return nullptr;
    pid_t pgid = tcgetpgrp(fd);
    if (pgid < 0)
        return posix_error();
    return UmInt_FromLong((long)pgid);
}

UmObject *posix_tcsetpgrp(UmObject *, UmObject *args) {
    int fd, pgid;
    if (!UmArg_ParseTuple(args, "ii:tcsetpgrp", &fd, &pgid))
        return nullptr;
    if (tcsetpgrp(fd, (pid_t)pgid) < 0)
        return posix_error();
    return none();
}

// Status words in the platform's layout: exit status in bits 0-7, the
// number of a terminating signal in bits 8-17.
UmObject *status_function(UmObject *args, const char *format, long (*result)(int)) {
    // Shared by the accessors that return a number. `result` is a plain function pointer, which
    // the lambdas convert to because they capture nothing.
    int status;
    if (!UmArg_ParseTuple(args, format, &status))
        return nullptr;
    return UmInt_FromLong(result(status));
}

UmObject *posix_WIFSTOPPED(UmObject *, UmObject *args) {
    int status;
    if (!UmArg_ParseTuple(args, "i:WIFSTOPPED", &status))
        return nullptr;
    return UmBool_FromLong(0);
}

UmObject *posix_WIFSIGNALED(UmObject *, UmObject *args) {
    int status;
    if (!UmArg_ParseTuple(args, "i:WIFSIGNALED", &status))
        return nullptr;
    // The mask covers bits 8 to 17. A process ended by signal 15 has 15 << 8, or 0xf00, which is
    // not zero under the mask; an exit with 3 is just 3 and gives False. posix_WIFEXITED is the
    // exact opposite.
    return UmBool_FromLong((status & 0x3ff00) != 0);
}

UmObject *posix_WIFEXITED(UmObject *, UmObject *args) {
    int status;
    if (!UmArg_ParseTuple(args, "i:WIFEXITED", &status))
        return nullptr;
    return UmBool_FromLong((status & 0x3ff00) == 0);
}

UmObject *posix_WEXITSTATUS(UmObject *, UmObject *args) {
    return status_function(args, "i:WEXITSTATUS", [](int s) -> long { return s & 0xff; });
}

UmObject *posix_WTERMSIG(UmObject *, UmObject *args) {
    // Brings the signal bits down and keeps ten of them: 0xf00 gives 15.
    return status_function(args, "i:WTERMSIG", [](int s) -> long { return (s >> 8) & 0x3ff; });
}

UmObject *posix_WSTOPSIG(UmObject *, UmObject *args) {
    return status_function(args, "i:WSTOPSIG", [](int) -> long { return 0; });
}

// ---------------------------------------------------------------------------
// Descriptors

// The flags are the platform's; a bit that is none of them is EINVAL.
// O_TEMPORARY's file goes when its last descriptor is closed: its name is
// removed as soon as it is open.
UmObject *posix_open(UmObject *, UmObject *args) {
    Path path;
    int flags, mode = 0777;
    if (!UmArg_ParseTuple(args, "eti|i", fs_encoding(), path.out(), &flags, &mode))
        return parse_failed(path);
    if (!path.convert())
        return posix_error_with_name(path.name());
    int host_flags;
    // The translation fails with errno set when a bit is unknown, so the file is not opened with
    // part of the request missing.
    if (UmOS_OpenFlagsToHost(flags, &host_flags) < 0)
        return posix_error_with_name(path.name());
    int fd = um_without_lock([&] {
        // Opening and unlinking happen in one stretch without the lock. The unlink is tried only
        // after a successful open, so errno after a failure is still that of open.
        int d = open(path.host(), host_flags, (mode_t)mode);
        if (d >= 0 && (flags & UM_O_TEMPORARY))
            unlink(path.host());
        return d;
    });
    if (fd < 0)
        return posix_error_with_name(path.name());
    return UmInt_FromLong(fd);
}

UmObject *posix_close(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "i:close", &fd))
        return nullptr;
    if (um_without_lock([fd] { return close(fd); }) < 0)
        return posix_error();
    return none();
}

UmObject *posix_dup(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "i:dup", &fd))
        return nullptr;
    int d = um_without_lock([fd] { return dup(fd); });
    if (d < 0)
        return posix_error();
    return UmInt_FromLong(d);
}

UmObject *posix_dup2(UmObject *, UmObject *args) {
    int fd, fd2;
    if (!UmArg_ParseTuple(args, "ii:dup2", &fd, &fd2))
        return nullptr;
    if (um_without_lock([=] { return dup2(fd, fd2); }) < 0)
        return posix_error();
    return none();
}

// An int or a long, as a 64-bit offset; -1 with the conversion's error.
long long offset_argument(UmObject *o, bool *ok) {
    // A long goes through the 64-bit conversion, anything else through the native long. As -1 is a
    // valid offset, the result alone cannot show a failure; callers have to look at `ok` before
    // they use it.
    long long v = UmLong_Check(o) ? UmLong_AsLongLong(o) : (long long)UmInt_AsLong(o);
    *ok = !(v == -1 && UmErr_Occurred());
    return v;
}

UmObject *posix_lseek(UmObject *, UmObject *args) {
    int fd, how;
    UmObject *posobj;
    if (!UmArg_ParseTuple(args, "iOi:lseek", &fd, &posobj, &how))
        return nullptr;
    bool ok;
    long long pos = offset_argument(posobj, &ok);
    if (!ok)
        return nullptr;
    off_t result = um_without_lock([=] { return lseek(fd, (off_t)pos, how); });
    if (result < 0)
        return posix_error();
    return um_int_or_long((long long)result);
}

UmObject *posix_read(UmObject *, UmObject *args) {
    int fd, size;
    if (!UmArg_ParseTuple(args, "ii:read", &fd, &size))
        return nullptr;
    if (size < 0) {
        UmErr_SetString(UmExc_ValueError, "negative buffersize in read");
        return nullptr;
    }
    // The string is created at the requested size and filled in place, which spares a copy. No one
    // else has a reference to it yet, so writing into it without the lock disturbs no other
    // thread.
    UmObject *buffer = UmString_FromStringAndSize(nullptr, size);
    if (buffer == nullptr)
        return nullptr;
    char *data = UmString_AS_STRING(buffer);
    ssize_t n = um_without_lock([&]() -> ssize_t {
        // With threads, a descriptor that may block is waited for first, and a failed wait skips
        // the read and is reported through the same -1 and errno. Without threads the read is made
        // directly.
        if (UmEval_ThreadsInitialized() && _UmOS_DescriptorMayBlock(fd) &&
            _UmOS_WaitForDescriptor(fd, 0) < 0)
            return -1;
        return read(fd, data, (size_t)size);
    });
    if (n < 0) {
        Um_DECREF(buffer);
        return posix_error();
    }
    // A short read is normal: asking for 4096 and getting 10 returns a string of 10. A full read
    // skips the resize.
    if (n != size && _UmString_Resize(&buffer, (int)n) < 0)
        return nullptr;
    return buffer;
}

UmObject *posix_write(UmObject *, UmObject *args) {
    int fd, size;
    const char *data;
    if (!UmArg_ParseTuple(args, "is#:write", &fd, &data, &size))
        return nullptr;
    // `data` points into an argument object that the caller's tuple keeps alive for the length of
    // the call. The result is the number of bytes written, which a script has to compare with what
    // it passed.
    ssize_t n = um_without_lock([&] {
        // Without threads, or to a regular file: one plain write.
        if (!UmEval_ThreadsInitialized() || !_UmOS_DescriptorMayBlock(fd))
            return write(fd, data, (size_t)size);
        return _UmOS_WriteWaiting(fd, data, (size_t)size);
    });
    if (n < 0)
        return posix_error();
    return UmInt_FromLong((long)n);
}

UmObject *posix_fdopen(UmObject *, UmObject *args) {
    int fd, bufsize = -1;
    char *mode = (char *)"r";
    if (!UmArg_ParseTuple(args, "i|si", &fd, &mode, &bufsize))
        return nullptr;
    // Checked before fdopen, so a bad mode gives ValueError and leaves the descriptor as it was.
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') {
        UmErr_Format(UmExc_ValueError, "invalid file mode '%s'", mode);
        return nullptr;
    }
    FILE *fp = um_without_lock([&] { return fdopen(fd, mode); });
    if (fp == nullptr)
        return posix_error();
    // The file object gets fclose as its closing function, so closing it also closes the
    // descriptor the script passed in.
    UmObject *f = UmFile_FromFile(fp, (char *)"<fdopen>", mode, fclose);
    if (f != nullptr)
        UmFile_SetBufSize(f, bufsize);
    return f;
}

UmObject *posix_isatty(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "i:isatty", &fd))
        return nullptr;
    return UmBool_FromLong(isatty(fd));
}

UmObject *posix_ttyname(UmObject *, UmObject *args) {
    int fd;
    if (!UmArg_ParseTuple(args, "i:ttyname", &fd))
        return nullptr;
    char *name = ttyname(fd);
    if (name == nullptr)
        return posix_error();
    return UmString_FromString(name);
}

UmObject *posix_ctermid(UmObject *, UmObject *) {
    char buffer[L_ctermid];
    char *name = ctermid(buffer);
    if (name == nullptr)
        return posix_error();
    return UmString_FromString(buffer);
}

UmObject *posix_pipe(UmObject *, UmObject *) {
    int fds[2];
    if (um_without_lock([&] { return pipe(fds); }) != 0)
        return posix_error();
    return Um_BuildValue("(ii)", fds[0], fds[1]);
}

UmObject *posix_ftruncate(UmObject *, UmObject *args) {
    int fd;
    UmObject *lenobj;
    if (!UmArg_ParseTuple(args, "iO:ftruncate", &fd, &lenobj))
        return nullptr;
    bool ok;
    long long length = offset_argument(lenobj, &ok);
    if (!ok)
        return nullptr;
    // Errors of the host call raise IOError here, unlike the OSError of the neighbouring
    // functions.
    if (um_without_lock([=] { return ftruncate(fd, (off_t)length); }) < 0)
        return UmErr_SetFromErrno(UmExc_IOError);
    return none();
}

UmObject *posix_fsync(UmObject *, UmObject *arg) {
    int fd = UmObject_AsFileDescriptor(arg);
    if (fd < 0)
        return nullptr;
    if (um_without_lock([fd] { return fsync(fd); }) < 0)
        return posix_error();
    return none();
}

// ---------------------------------------------------------------------------
// Environment, error texts and temporary files

// The strings handed to the host's putenv, by key: the environment points
// into them, so each lives as long as its entry. Made once per process.
UmObject *putenv_dict = nullptr;

// A key the host's environment cannot hold as a name of its own: "A=B"
// would set "A", and unsetenv("A=B") would then drop the string that
// entry still points to.
bool check_environment_key(const char *key) {
    // The empty name is refused together with '='. A false result comes with ValueError set, so
    // the caller only has to return null.
    if (key[0] == '\0' || strchr(key, '=') != nullptr) {
        UmErr_SetString(UmExc_ValueError, "illegal environment variable name");
        return false;
    }
    return true;
}

UmObject *posix_putenv(UmObject *, UmObject *args) {
    const char *key, *value;
    if (!UmArg_ParseTuple(args, "ss:putenv", &key, &value))
        return nullptr;
    // Null when the set-up could not create the dict; without it nothing could keep the strings
    // alive, so no entry is made.
    if (putenv_dict == nullptr)
        return UmErr_NoMemory();
    if (!check_environment_key(key))
        return nullptr;
    size_t klen = strlen(key), vlen = strlen(value);
    if (klen + vlen + 1 > (size_t)INT_MAX)
        return UmErr_NoMemory();
    // The size counts the text without its NUL: "PATH" and "/x" make 4 + 2 + 1 = 7 characters. The
    // string object has room for the NUL beyond that, hence the 8 given to snprintf below.
    UmObject *text = UmString_FromStringAndSize(nullptr, (int)(klen + vlen + 1));
    if (text == nullptr)
        return UmErr_NoMemory();
    char *entry = UmString_AS_STRING(text);
    UmOS_snprintf(entry, klen + vlen + 2, "%s=%s", key, value);
    // The host stores this very pointer and makes no copy. The order is therefore fixed: first the
    // environment is switched to the new string, then the dict lets go of the previous one for the
    // same key. The other way round it would point at freed memory in between.
    if (putenv(entry) != 0) {
        Um_DECREF(text);
        return posix_error();
    }
    // When the string cannot be stored it is kept alive anyway: the
    // environment points into it.
    if (UmDict_SetItem(putenv_dict, UmTuple_GET_ITEM(args, 0), text) < 0)
        UmErr_Clear();
    else
        Um_DECREF(text);
    return none();
}

// The string of the key is dropped only once the host no longer points
// into it.
UmObject *posix_unsetenv(UmObject *, UmObject *args) {
    const char *key;
    if (!UmArg_ParseTuple(args, "s:unsetenv", &key))
        return nullptr;
    // The chain stops at the first step that fails: if the host did not remove the entry, its
    // string stays in the dict. A key that was never set through posix_putenv is missing there,
    // and the resulting exception is cleared.
    if (unsetenv(key) == 0 && putenv_dict != nullptr && UmDict_DelItem(putenv_dict, UmTuple_GET_ITEM(args, 0)) < 0)
        UmErr_Clear();
    return none();
}

UmObject *posix_strerror(UmObject *, UmObject *args) {
    int code;
    if (!UmArg_ParseTuple(args, "i:strerror", &code))
        return nullptr;
    // The script passes a platform number and the text comes from the host, so the number is
    // translated first. 0 is let through by itself; a negative result means that the number has no
    // counterpart.
    int host = code == 0 ? 0 : UmOS_ErrnoFromPlatform(code);
    if (host < 0) {
        UmErr_SetString(UmExc_ValueError, "strerror() argument out of range");
        return nullptr;
    }
    return UmString_FromString(strerror(host));
}

// A name in dir that no file has now: prefix and six random characters.
// 0, or -1 with errno set when none was found.
int unused_name(const char *dir, const char *prefix, char (&name)[kHostPathMax]) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long state = 0;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The state is kept between calls and mixed with the time and the process number, so two calls
    // within the same microsecond still go on from different states, and a forked child departs
    // from its parent.
    state ^= ((unsigned long long)tv.tv_usec << 16) ^ (unsigned long long)tv.tv_sec ^
             ((unsigned long long)getpid() << 32);
    for (int attempt = 0; attempt < 1000; attempt++) {
        char suffix[7];
        for (int i = 0; i < 6; i++) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The upper bits are used because the low bits of such a generator repeat after short
            // periods. There are 62 letters, since sizeof also counts the NUL.
            suffix[i] = letters[(state >> 33) % (sizeof letters - 1)];
        }
        suffix[6] = '\0';
        int n = snprintf(name, sizeof name, "%s/%s%s", dir, prefix, suffix);
        // snprintf returns the length it would have needed, so a result of 4096 or more means that
        // the name was cut. Another suffix has the same length, so there is no point in trying
        // again.
        if (n < 0 || (size_t)n >= sizeof name) {
            errno = ENAMETOOLONG;
            return -1;
        }
        struct stat st;
        // lstat does not follow links, so a link whose target is missing still counts as a taken
        // name. Only ENOENT ends the search; with any other answer the next suffix is tried, up to
        // 1000 of them.
        if (lstat(name, &st) != 0 && errno == ENOENT)
            return 0;
    }
    errno = EEXIST;
    return -1;
}

bool is_directory(const char *path) {
    struct stat st;
    // Null is accepted because temporary_directory passes on the result of getenv unchecked. stat
    // follows links, so a link to a directory counts as one.
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The host's directory for temporary files: TMPDIR when it is one, else
// P_tmpdir.
const char *temporary_directory() {
    const char *env = getenv("TMPDIR");
    return is_directory(env) ? env : P_tmpdir;
}

UmObject *posix_tempnam(UmObject *, UmObject *args) {
    const char *dir = nullptr, *prefix = nullptr;
    if (!UmArg_ParseTuple(args, "|zz:tempnam", &dir, &prefix))
        return nullptr;
    if (UmErr_Warn(UmExc_RuntimeWarning, "tempnam is a potential security risk to your program") <
        0)
        return nullptr;
    char host_dir[kHostPathMax];
    const char *where = temporary_directory();
    // A directory that is too long to convert, or is none, is not an error: the default chosen
    // above stays in force.
    if (dir != nullptr && to_host(dir, host_dir) && is_directory(host_dir))
        where = host_dir;
    // The host keeps at most five characters of the prefix.
    char pre[6] = "file";
    if (prefix != nullptr) {
        // strnlen looks at no more than 5 characters, so "abcdefgh" gives "abcde" and the
        // terminator lands at most in pre[5], the last place of the array.
        size_t n = strnlen(prefix, 5);
        memcpy(pre, prefix, n);
        pre[n] = '\0';
    }
    char name[kHostPathMax];
    if (unused_name(where, pre, name) < 0)
        return UmErr_NoMemory();
    return UmString_FromString(name);
}

UmObject *posix_tmpfile(UmObject *, UmObject *) {
    FILE *fp = tmpfile();
    if (fp == nullptr)
        return posix_error();
    return UmFile_FromFile(fp, (char *)"<tmpfile>", (char *)"w+b", fclose);
}

UmObject *posix_tmpnam(UmObject *, UmObject *) {
    if (UmErr_Warn(UmExc_RuntimeWarning, "tmpnam is a potential security risk to your program") <
        0)
        return nullptr;
    char name[kHostPathMax];
    if (unused_name(P_tmpdir, "file", name) < 0) {
        UmObject *v = Um_BuildValue("is", 0, "unexpected NULL from tmpnam");
        if (v != nullptr) {
            UmErr_SetObject(UmExc_OSError, v);
            Um_DECREF(v);
        }
        return nullptr;
    }
    return UmString_FromString(name);
}

// ---------------------------------------------------------------------------
// Configuration names

struct ConfName {
    const char *name;
    int value;
};

// The numbers are the ones scripts see and are translated to host constants at the call. The table
// is not const because setup_confname_table sorts it in place, so a new entry may be added
// anywhere in the list.
ConfName pathconf_names[] = {
    {"PC_CHOWN_RESTRICTED", 1}, {"PC_LINK_MAX", 2}, {"PC_MAX_CANON", 3},
    {"PC_MAX_INPUT", 4},        {"PC_NAME_MAX", 5}, {"PC_NO_TRUNC", 6},
    {"PC_PATH_MAX", 7},         {"PC_PIPE_BUF", 8}, {"PC_VDISABLE", 9},
};

ConfName sysconf_names[] = {
    {"SC_ARG_MAX", 1},     {"SC_CHILD_MAX", 2},  {"SC_CLK_TCK", 3},   {"SC_JOB_CONTROL", 4},
    {"SC_NGROUPS_MAX", 5}, {"SC_OPEN_MAX", 6},   {"SC_SAVED_IDS", 7}, {"SC_STREAM_MAX", 8},
    {"SC_TZNAME_MAX", 9},  {"SC_VERSION", 10},
};

ConfName confstr_names[] = {
    {"CS_PATH", 1},
};

template <size_t N>
int conf_lookup(UmObject *arg, ConfName (&table)[N], int *valuep) {
    // A number is taken as it is, without a look at the table. Whether it means anything is found
    // out later, by the translation to the host's names.
    if (UmInt_Check(arg)) {
        *valuep = (int)UmInt_AS_LONG(arg);
        return 1;
    }
    if (!UmString_Check(arg)) {
        UmErr_SetString(UmExc_TypeError, "configuration names must be strings or integers");
        return 0;
    }
    const char *confname = UmString_AS_STRING(arg);
    // Bisection over the half-open range from lo to hi. For "PC_PIPE_BUF" among nine names the
    // first middle is 4, "PC_NAME_MAX", which is smaller, so lo becomes 5; the next middle is 7,
    // which matches and gives 8. It finds names only in a table sorted by strcmp, which the set-up
    // sees to.
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int cmp = strcmp(confname, table[mid].name);
        if (cmp < 0) {
            hi = mid;
        } else if (cmp > 0) {
            lo = mid + 1;
        } else {
            *valuep = table[mid].value;
            return 1;
        }
    }
    UmErr_SetString(UmExc_ValueError, "unrecognized configuration name");
    return 0;
}

// These converters have the shape the "O&" unit expects: 1 for success with the number stored, 0
// with an exception set. One is needed for each table, because the unit passes no table along.
int conv_pathconf_confname(UmObject *arg, void *p) {
    return conf_lookup(arg, pathconf_names, (int *)p);
}

int conv_sysconf_confname(UmObject *arg, void *p) {
    return conf_lookup(arg, sysconf_names, (int *)p);
}

int conv_confstr_confname(UmObject *arg, void *p) {
    return conf_lookup(arg, confstr_names, (int *)p);
}

// A published name without a host counterpart is the host's unknown name.
int host_name_or_einval(int host) {
    if (host < 0)
        errno = EINVAL;
    return host;
}

// Long values come back, as short ones do, without their NUL.
UmObject *posix_confstr(UmObject *, UmObject *args) {
    int name;
    if (!UmArg_ParseTuple(args, "O&:confstr", conv_confstr_confname, &name))
        return nullptr;
    // A name the host does not know ends the call without an exception, as does a confstr result
    // of 0 below.
    int host = UmOS_ConfstrNameToHost(name);
    if (host < 0)
        return UmString_FromString("");
    char buffer[64];
    // confstr returns the size it needs, counting the NUL, even if the buffer is smaller. For 100
    // the value has 99 characters, so a string of 99 is made and the second call fills it with all
    // 100 bytes.
    size_t n = confstr(host, buffer, sizeof buffer);
    if (n == 0)
        return UmString_FromString("");
    if (n <= sizeof buffer - 1)
        return UmString_FromString(buffer);
    if (n - 1 > (size_t)INT_MAX)
        return UmErr_NoMemory();
    UmObject *result = UmString_FromStringAndSize(nullptr, (int)(n - 1));
    if (result == nullptr)
        return nullptr;
    // The str has room for its terminating NUL beyond its size.
    confstr(host, UmString_AS_STRING(result), n);
    return result;
}

UmObject *posix_sysconf(UmObject *, UmObject *args) {
    int name;
    if (!UmArg_ParseTuple(args, "O&:sysconf", conv_sysconf_confname, &name))
        return nullptr;
    // Cleared before the name is translated, because host_name_or_einval may set EINVAL and that
    // must survive to the test below. -1 with errno still 0 means that there is no limit, and the
    // script gets -1.
    errno = 0;
    int host = host_name_or_einval(UmOS_SysconfNameToHost(name));
    long value = host < 0 ? -1 : sysconf(host);
    if (value == -1 && errno != 0)
        return posix_error();
    return UmInt_FromLong(value);
}

UmObject *posix_fpathconf(UmObject *, UmObject *args) {
    int fd, name;
    if (!UmArg_ParseTuple(args, "iO&:fpathconf", &fd, conv_pathconf_confname, &name))
        return nullptr;
    errno = 0;
    int host = host_name_or_einval(UmOS_PathconfNameToHost(name));
    long value = host < 0 ? -1 : fpathconf(fd, host);
    if (value == -1 && errno != 0)
        return posix_error();
    return UmInt_FromLong(value);
}

UmObject *posix_pathconf(UmObject *, UmObject *args) {
    const char *path;
    int name;
    if (!UmArg_ParseTuple(args, "sO&:pathconf", &path, conv_pathconf_confname, &name))
        return nullptr;
    char host_path[kHostPathMax];
    errno = 0;
    // Starts at -1, so a name without a host counterpart and a path that does not fit both reach
    // the error test with their errno, and pathconf is not called.
    long value = -1;
    int host = host_name_or_einval(UmOS_PathconfNameToHost(name));
    if (host >= 0 && to_host(path, host_path))
        value = pathconf(host_path, host);
    if (value == -1 && errno != 0) {
        // EINVAL is about the configuration name and not the file, so the path is left out of that
        // report; other errors do carry it.
        if (errno == EINVAL)
            return posix_error();
        return posix_error_with_name(path);
    }
    return UmInt_FromLong(value);
}

// ---------------------------------------------------------------------------
// Set-up

UmMethodDef posix_methods[] = {
    {"access", posix_access, METH_VARARGS,
     "access(path, mode) -> 1 if granted, 0 otherwise\n\n"
     "Use the real uid/gid to test for access to a path.  Note that most\n"
     "operations will use the effective uid/gid, therefore this routine can\n"
     "be used in a suid/sgid environment to test if the invoking user has the\n"
     "specified access to the path.  The mode argument can be F_OK to test\n"
     "existence, or the inclusive-OR of R_OK, W_OK, and X_OK."},
    {"ttyname", posix_ttyname, METH_VARARGS,
     "ttyname(fd) -> string\n\nReturn the name of the terminal device connected to 'fd'."},
    {"chdir", posix_chdir, METH_VARARGS, "chdir(path)\n\nChange the current working directory to the specified path."},
    {"chmod", posix_chmod, METH_VARARGS, "chmod(path, mode)\n\nChange the access permissions of a file."},
    {"chown", posix_chown, METH_VARARGS, "chown(path, uid, gid)\n\nChange the owner and group id of path to the numeric uid and gid."},
    {"lchown", posix_lchown, METH_VARARGS,
     "lchown(path, uid, gid)\n\nChange the owner and group id of path to the numeric uid and gid.\n"
     "This function will not follow symbolic links."},
    {"ctermid", posix_ctermid, METH_NOARGS, "ctermid() -> string\n\nReturn the name of the controlling terminal for this process."},
    {"getcwd", posix_getcwd, METH_NOARGS, "getcwd() -> path\n\nReturn a string representing the current working directory."},
    {"getcwdu", posix_getcwdu, METH_NOARGS, "getcwdu() -> path\n\nReturn a unicode string representing the current working directory."},
    {"link", posix_link, METH_VARARGS, "link(src, dst)\n\nCreate a hard link to a file."},
    {"listdir", posix_listdir, METH_VARARGS,
     "listdir(path) -> list_of_strings\n\n"
     "Return a list containing the names of the entries in the directory.\n\n"
     "\tpath: path of directory to list\n\n"
     "The list is in arbitrary order.  It does not include the special\n"
     "entries '.' and '..' even if they are present in the directory."},
    {"lstat", posix_lstat, METH_VARARGS, "lstat(path) -> stat result\n\nLike stat(path), but do not follow symbolic links."},
    {"mkdir", posix_mkdir, METH_VARARGS, "mkdir(path [, mode=0777])\n\nCreate a directory."},
    {"nice", posix_nice, METH_VARARGS, "nice(inc) -> new_priority\n\nDecrease the priority of process by inc and return the new priority."},
    {"readlink", posix_readlink, METH_VARARGS, "readlink(path) -> path\n\nReturn a string representing the path to which the symbolic link points."},
    {"rename", posix_rename, METH_VARARGS, "rename(old, new)\n\nRename a file or directory."},
    {"rmdir", posix_rmdir, METH_VARARGS, "rmdir(path)\n\nRemove a directory."},
    {"stat", posix_stat, METH_VARARGS, "stat(path) -> stat result\n\nPerform a stat system call on the given path."},
    {"stat_float_times", posix_stat_float_times, METH_VARARGS,
     "stat_float_times([newval]) -> oldval\n\n"
     "Determine whether os.[lf]stat represents time stamps as float objects.\n"
     "If newval is True, future calls to stat() return floats, if it is False,\n"
     "future calls return ints. \n"
     "If newval is omitted, return the current setting.\n"},
    {"symlink", posix_symlink, METH_VARARGS, "symlink(src, dst)\n\nCreate a symbolic link."},
    {"system", posix_system, METH_VARARGS, "system(command) -> exit_status\n\nExecute the command (a string) in a subshell."},
    {"umask", posix_umask, METH_VARARGS, "umask(new_mask) -> old_mask\n\nSet the current numeric umask and return the previous umask."},
    {"uname", posix_uname, METH_NOARGS,
     "uname() -> (sysname, nodename, release, version, machine)\n\n"
     "Return a tuple identifying the current operating system."},
    {"unlink", posix_unlink, METH_VARARGS, "unlink(path)\n\nRemove a file (same as remove(path))."},
    {"remove", posix_unlink, METH_VARARGS, "remove(path)\n\nRemove a file (same as unlink(path))."},
    {"utime", posix_utime, METH_VARARGS,
     "utime(path, (atime, utime))\nutime(path, None)\n\n"
     "Set the access and modified time of the file to the given values.  If the\n"
     "second form is used, set the access and modified times to the current time."},
    {"times", posix_times, METH_NOARGS,
     "times() -> (utime, stime, cutime, cstime, elapsed_time)\n\n"
     "Return a tuple of floating point numbers indicating process times."},
    {"_exit", posix__exit, METH_VARARGS, "_exit(status)\n\nExit to the system with specified status, without normal exit processing."},
    {"execv", posix_execv, METH_VARARGS,
     "execv(path, args)\n\n"
     "Execute an executable path with arguments, replacing current process.\n\n"
     "\tpath: path of executable file\n"
     "\targs: tuple or list of strings"},
    {"execve", posix_execve, METH_VARARGS,
     "execve(path, args, env)\n\n"
     "Execute a path with arguments and environment, replacing current process.\n\n"
     "\tpath: path of executable file\n"
     "\targs: tuple or list of arguments\n"
     "\tenv: dictionary of strings mapping to strings"},
    {"fork", posix_fork, METH_NOARGS,
     "fork() -> pid\n\nFork a child process.\nReturn 0 to child process and PID of child to parent process."},
    {"getegid", posix_getegid, METH_NOARGS, "getegid() -> egid\n\nReturn the current process's effective group id."},
    {"geteuid", posix_geteuid, METH_NOARGS, "geteuid() -> euid\n\nReturn the current process's effective user id."},
    {"getgid", posix_getgid, METH_NOARGS, "getgid() -> gid\n\nReturn the current process's group id."},
    {"getgroups", posix_getgroups, METH_NOARGS, "getgroups() -> list of group IDs\n\nReturn list of supplemental group IDs for the process."},
    {"getpid", posix_getpid, METH_NOARGS, "getpid() -> pid\n\nReturn the current process id"},
    {"getpgrp", posix_getpgrp, METH_NOARGS, "getpgrp() -> pgrp\n\nReturn the current process group id."},
    {"getppid", posix_getppid, METH_NOARGS, "getppid() -> ppid\n\nReturn the parent's process id."},
    {"getuid", posix_getuid, METH_NOARGS, "getuid() -> uid\n\nReturn the current process's user id."},
    {"getlogin", posix_getlogin, METH_NOARGS, "getlogin() -> string\n\nReturn the actual login name."},
    {"kill", posix_kill, METH_VARARGS, "kill(pid, sig)\n\nKill a process with a signal."},
    {"popen", posix_popen, METH_VARARGS,
     "popen(command [, mode='r' [, bufsize]]) -> pipe\n\nOpen a pipe to/from a command returning a file object."},
    {"setuid", posix_setuid, METH_VARARGS, "setuid(uid)\n\nSet the current process's user id."},
    {"setgid", posix_setgid, METH_VARARGS, "setgid(gid)\n\nSet the current process's group id."},
    {"wait", posix_wait, METH_NOARGS, "wait() -> (pid, status)\n\nWait for completion of a child process."},
    {"waitpid", posix_waitpid, METH_VARARGS, "waitpid(pid, options) -> (pid, status)\n\nWait for completion of a given child process."},
    {"setsid", posix_setsid, METH_NOARGS, "setsid()\n\nCall the system call setsid()."},
    {"setpgid", posix_setpgid, METH_VARARGS, "setpgid(pid, pgrp)\n\nCall the system call setpgid()."},
    {"tcgetpgrp", posix_tcgetpgrp, METH_VARARGS,
     "tcgetpgrp(fd) -> pgid\n\nReturn the process group associated with the terminal given by a fd."},
    {"tcsetpgrp", posix_tcsetpgrp, METH_VARARGS,
     "tcsetpgrp(fd, pgid)\n\nSet the process group associated with the terminal given by a fd."},
    {"open", posix_open, METH_VARARGS, "open(filename, flag [, mode=0777]) -> fd\n\nOpen a file (for low level IO)."},
    {"close", posix_close, METH_VARARGS, "close(fd)\n\nClose a file descriptor (for low level IO)."},
    {"dup", posix_dup, METH_VARARGS, "dup(fd) -> fd2\n\nReturn a duplicate of a file descriptor."},
    {"dup2", posix_dup2, METH_VARARGS, "dup2(old_fd, new_fd)\n\nDuplicate file descriptor."},
    {"lseek", posix_lseek, METH_VARARGS, "lseek(fd, pos, how) -> newpos\n\nSet the current position of a file descriptor."},
    {"read", posix_read, METH_VARARGS, "read(fd, buffersize) -> string\n\nRead a file descriptor."},
    {"write", posix_write, METH_VARARGS, "write(fd, string) -> byteswritten\n\nWrite a string to a file descriptor."},
    {"fstat", posix_fstat, METH_VARARGS, "fstat(fd) -> stat result\n\nLike stat(), but for an open file descriptor."},
    {"fdopen", posix_fdopen, METH_VARARGS,
     "fdopen(fd [, mode='r' [, bufsize]]) -> file_object\n\nReturn an open file object connected to a file descriptor."},
    {"isatty", posix_isatty, METH_VARARGS,
     "isatty(fd) -> bool\n\nReturn True if the file descriptor 'fd' is an open file descriptor\n"
     "connected to the slave end of a terminal."},
    {"pipe", posix_pipe, METH_NOARGS, "pipe() -> (read_end, write_end)\n\nCreate a pipe."},
    {"mkfifo", posix_mkfifo, METH_VARARGS, "mkfifo(filename [, mode=0666])\n\nCreate a FIFO (a POSIX named pipe)."},
    {"ftruncate", posix_ftruncate, METH_VARARGS, "ftruncate(fd, length)\n\nTruncate a file to a specified length."},
    {"putenv", posix_putenv, METH_VARARGS, "putenv(key, value)\n\nChange or add an environment variable."},
    {"unsetenv", posix_unsetenv, METH_VARARGS, "unsetenv(key)\n\nDelete an environment variable."},
    {"strerror", posix_strerror, METH_VARARGS, "strerror(code) -> string\n\nTranslate an error code to a message string."},
    {"fchdir", posix_fchdir, METH_O,
     "fchdir(fildes)\n\nChange to the directory of the given file descriptor.  fildes must be\n"
     "opened on a directory, not a file."},
    {"fsync", posix_fsync, METH_O, "fsync(fildes)\n\nforce write of file with filedescriptor to disk."},
    {"WIFSTOPPED", posix_WIFSTOPPED, METH_VARARGS, "WIFSTOPPED(status) -> bool\n\nReturn True if the process returning 'status' was stopped."},
    {"WIFSIGNALED", posix_WIFSIGNALED, METH_VARARGS,
     "WIFSIGNALED(status) -> bool\n\nReturn True if the process returning 'status' was terminated by a signal."},
    {"WIFEXITED", posix_WIFEXITED, METH_VARARGS,
     "WIFEXITED(status) -> bool\n\nReturn true if the process returning 'status' exited using the exit()\nsystem call."},
    {"WEXITSTATUS", posix_WEXITSTATUS, METH_VARARGS,
     "WEXITSTATUS(status) -> integer\n\nReturn the process return code from 'status'."},
    {"WTERMSIG", posix_WTERMSIG, METH_VARARGS,
     "WTERMSIG(status) -> integer\n\nReturn the signal that terminated the process that provided the 'status'\nvalue."},
    {"WSTOPSIG", posix_WSTOPSIG, METH_VARARGS,
     "WSTOPSIG(status) -> integer\n\nReturn the signal that stopped the process that provided\nthe 'status' value."},
    {"fstatvfs", posix_fstatvfs, METH_VARARGS,
     "fstatvfs(fd) -> statvfs result\n\nPerform an fstatvfs system call on the given fd."},
    {"statvfs", posix_statvfs, METH_VARARGS,
     "statvfs(path) -> statvfs result\n\nPerform a statvfs system call on the given path."},
    {"tmpfile", posix_tmpfile, METH_NOARGS, "tmpfile() -> file object\n\nCreate a temporary file with no directory entries."},
    {"tempnam", posix_tempnam, METH_VARARGS,
     "tempnam([dir[, prefix]]) -> string\n\nReturn a unique name for a temporary file.\n"
     "The directory and a prefix may be specified as strings; they may be omitted\n"
     "or None if not needed."},
    {"tmpnam", posix_tmpnam, METH_NOARGS, "tmpnam() -> string\n\nReturn a unique name for a temporary file."},
    {"confstr", posix_confstr, METH_VARARGS, "confstr(name) -> string\n\nReturn a string-valued system configuration variable."},
    {"sysconf", posix_sysconf, METH_VARARGS, "sysconf(name) -> integer\n\nReturn an integer-valued system configuration variable."},
    {"fpathconf", posix_fpathconf, METH_VARARGS,
     "fpathconf(fd, name) -> integer\n\nReturn the configuration limit name for the file descriptor fd.\n"
     "If there is no limit, return -1."},
    {"pathconf", posix_pathconf, METH_VARARGS,
     "pathconf(path, name) -> integer\n\nReturn the configuration limit name for the file or directory path.\n"
     "If there is no limit, return -1."},
    {"abort", posix_abort, METH_NOARGS,
     "abort() -> does not return!\n\nAbort the interpreter immediately.  This 'dumps core' or otherwise fails\n"
     "in the hardest way possible on the hosting operating system."},
    {nullptr, nullptr, 0, nullptr},
};

const char posix_doc[] =
    "This module provides access to operating system functionality that is\n"
    "standardized by the C Standard and the POSIX standard, as the platform\n"
    "library offers it.  Refer to the library manual for more information\n"
    "on calls.";

// The UM_ values are what scripts combine and hand back, so they must stay the same numbers that
// the translations in posix_access, posix_waitpid and posix_open take.
constexpr UmIntConstant posix_constants[] = {
    {"F_OK", UM_F_OK},          {"R_OK", UM_R_OK},         {"W_OK", UM_W_OK},
    {"X_OK", UM_X_OK},          {"NGROUPS_MAX", 0},        {"TMP_MAX", 999999},
    {"WNOHANG", UM_WNOHANG},    {"WUNTRACED", UM_WUNTRACED}, {"O_RDONLY", UM_O_RDONLY},
    {"O_WRONLY", UM_O_WRONLY},  {"O_RDWR", UM_O_RDWR},     {"O_NDELAY", UM_O_NDELAY},
    {"O_NONBLOCK", UM_O_NONBLOCK}, {"O_APPEND", UM_O_APPEND}, {"O_NOCTTY", UM_O_NOCTTY},
    {"O_CREAT", UM_O_CREAT},    {"O_EXCL", UM_O_EXCL},     {"O_TRUNC", UM_O_TRUNC},
    {"O_BINARY", UM_O_BINARY},  {"O_TEXT", UM_O_TEXT},     {"O_NOINHERIT", UM_O_NOINHERIT},
    {"O_TEMPORARY", UM_O_TEMPORARY}, {"O_NOFOLLOW", UM_O_NOFOLLOW},
};

// The environment as the process got it: strings without '=' are skipped,
// the first occurrence of a name wins, an entry that cannot be converted
// is left out.
UmObject *convert_environment() {
    UmObject *d = UmDict_New();
    // Without a dict the null goes to the caller as the error; without an environment the empty
    // dict is a valid result.
    if (d == nullptr || environ == nullptr)
        return d;
    for (char **e = environ; *e != nullptr; e++) {
        // The first '=' is the divider, so "A=B=C" gives the name "A" and the value "B=C".
        const char *p = strchr(*e, '=');
        if (p == nullptr)
            continue;
        UmRef k(UmString_FromStringAndSize(*e, (int)(p - *e)));
        UmRef v(UmString_FromString(p + 1));
        if (!k || !v) {
            UmErr_Clear();
            continue;
        }
        // The lookup before the store makes the first occurrence win. Both temporaries let go of
        // their references at the end of each turn, and the dict keeps those of the entries it
        // took.
        if (UmDict_GetItem(d, k.get()) == nullptr && UmDict_SetItem(d, k.get(), v.get()) != 0)
            UmErr_Clear();
    }
    return d;
}

int compare_names(const void *a, const void *b) {
    // Must stay the same order that conf_lookup compares by, or its bisection would miss names
    // that are in the table.
    return strcmp(((const ConfName *)a)->name, ((const ConfName *)b)->name);
}

// Sorts the table by strcmp, for the lookup's bisection, and publishes it
// as a dict of names to numbers.
template <size_t N>
int setup_confname_table(ConfName (&table)[N], const char *attr, UmObject *module) {
    // Sorting again on a later set-up does no harm, as an ordered table stays ordered.
    qsort(table, N, sizeof(ConfName), compare_names);
    UmRef d(UmDict_New());
    if (!d)
        return -1;
    for (ConfName &c : table) {
        UmRef o(UmInt_FromLong(c.value));
        if (!o || UmDict_SetItemString(d.get(), c.name, o.get()) < 0)
            return -1;
    }
    // On success the module has taken over the reference, so `d` gives it up without releasing; on
    // failure the destructor releases it.
    if (UmModule_AddObject(module, attr, d.get()) < 0)
        return -1;
    d.release();
    return 0;
}

// Builds a struct-sequence type once per process.
void init_struct_type(UmTypeObject *type, UmStructSequence_Desc *desc) {
    // The ready flag tells whether an earlier set-up in this process has done the work already;
    // initialising a type again would overwrite one that live records refer to.
    if (!(type->tp_flags & UM_TPFLAGS_READY))
        UmStructSequence_InitType(type, desc);
}

// The steps up to the name tables end the set-up on failure; the rest are
// not checked.
int finish_posix_module(UmObject *module) {
    UmObject *env = convert_environment();
    if (env == nullptr)
        return -1;
    // As in setup_confname_table, the reference passes to the module only when this succeeds, so
    // the failure path has to release it.
    if (UmModule_AddObject(module, "environ", env) < 0) {
        Um_DECREF(env);
        return -1;
    }
    if (_UmModule_AddIntConstants(module, posix_constants) < 0)
        return -1;
    if (setup_confname_table(pathconf_names, "pathconf_names", module) < 0 ||
        setup_confname_table(confstr_names, "confstr_names", module) < 0 ||
        setup_confname_table(sysconf_names, "sysconf_names", module) < 0)
        return -1;

    // The exception class is shared with the rest of the interpreter. The module takes over one
    // reference, and this line supplies it.
    Um_INCREF(UmExc_OSError);
    UmModule_AddObject(module, "error", UmExc_OSError);
    // Kept when the module is set up again, because the environment still points into the strings
    // of the old dict.
    if (putenv_dict == nullptr)
        putenv_dict = UmDict_New();

    // The whole exchange is done once. On a second pass tp_new would already be stat_result_new;
    // saving that as structseq_new would make the constructor call itself without end.
    if (!(stat_result_type.tp_flags & UM_TPFLAGS_READY)) {
        init_struct_type(&stat_result_type, &stat_result_desc);
        structseq_new = stat_result_type.tp_new;
        stat_result_type.tp_new = stat_result_new;
    }
    Um_INCREF(&stat_result_type);
    UmModule_AddObject(module, "stat_result", (UmObject *)&stat_result_type);
    init_struct_type(&statvfs_result_type, &statvfs_result_desc);
    Um_INCREF(&statvfs_result_type);
    UmModule_AddObject(module, "statvfs_result", (UmObject *)&statvfs_result_type);
    return 0;
}

const UmModuleSpec posix_module = {
    .name = "posix",
    .doc = posix_doc,
    .methods = posix_methods,
    .init = finish_posix_module,
};

}  // namespace

// The C name the interpreter calls for the module. The spec gathers the name, the documentation,
// the method table and finish_posix_module, which receives the module object to fill.
extern "C" void initposix(void) { _UmModule_FromSpec(posix_module); }
