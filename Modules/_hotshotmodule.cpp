// The _hotshot module: a low-overhead profiler that writes call, return
// and line events as compact records into a log file, and a reader that
// yields the records of such a log as tuples.
//
// Log format: a sequence of records. Numbers are written 7 bits per byte,
// least significant group first, with bit 7 set on every byte but the
// last. An event record (ENTER, EXIT, LINENO) starts with a packed number:
// the event code in bits 0-1 and the value's low 5 bits in bits 2-6, bit 7
// telling that the rest of the value follows. Other records start with a
// byte whose low bits are 3.
#include "Umbrix.h"
#include "frameobject.h"
#include "structmember.h"
#include "ummodule.hpp"
#include "umpath.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The low two bits tell event records from the others. Codes 0 to 2 are the events that put_packed
// merges with a value, while each longer code ends in binary 11, as 0x13 and 0x53 do, so
// logreader_next can sort a record by its first byte with c & 3. A new non-event code must keep
// those two bits set.
constexpr int WHAT_ENTER = 0x00;
constexpr int WHAT_EXIT = 0x01;
constexpr int WHAT_LINENO = 0x02;
constexpr int WHAT_OTHER = 0x03;
constexpr int WHAT_ADD_INFO = 0x13;
constexpr int WHAT_DEFINE_FILE = 0x23;
constexpr int WHAT_LINE_TIMES = 0x33;
constexpr int WHAT_DEFINE_FUNC = 0x43;
constexpr int WHAT_FRAME_TIMES = 0x53;

// Also sets the longest string that put_string passes through the buffer, kBufferSize - 6 = 10234
// bytes.
constexpr int kBufferSize = 10240;
constexpr int kMaxWriteTries = 16;

const char revision[] = "$Revision: 1.37 $";

UmObject *ProfilerError;

// The module version: the revision text from its first digit up to the
// next blank.
const char *version_text() {
    // Static storage starts as zeros, so an empty first byte means the text is not built yet. At
    // most 15 bytes are copied, which leaves the last byte as the terminator. For the revision
    // above, p points at "1.37 $", n is 4 and the result is "1.37".
    static char text[16];
    if (text[0] == '\0') {
        const char *p = strpbrk(revision, "0123456789");
        size_t n = strcspn(p, " ");
        memcpy(text, p, n < sizeof text - 1 ? n : sizeof text - 1);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Timers

long time_delta_usecs(const timeval &now, const timeval &then) {
    // The microsecond part alone may be negative and the seconds make up for it. From 4 s 999900
    // us to 5 s 100 us the first step gives -999800, and adding 1000000 gives 200. The result is
    // negative when now lies before then, which take_delta relies on.
    long delta = now.tv_usec - then.tv_usec;
    if (now.tv_sec != then.tv_sec)
        delta += (now.tv_sec - then.tv_sec) * 1000000L;
    return delta;
}

// Zero stands for "not measured yet": new_profiler and hotshot_resolution test
// gettimeofday_interval and call calibrate only then, so the busy loops are not repeated once a
// step has been found.
unsigned long gettimeofday_interval, getrusage_interval;

// The smallest steps of the two clocks, measured three times (the last
// measurement is kept).
void calibrate() {
    for (int round = 0; round < 3; round++) {
        timeval t1, t2;
        gettimeofday(&t1, nullptr);
        // Spins until the clock shows a new value, so the difference is the smallest step a caller
        // can see, not the cost of one call.
        do
            gettimeofday(&t2, nullptr);
        while (t1.tv_usec == t2.tv_usec && t1.tv_sec == t2.tv_sec);
        gettimeofday_interval = static_cast<unsigned long>(time_delta_usecs(t2, t1));

        rusage r1, r2;
        getrusage(RUSAGE_SELF, &r1);
        do
            getrusage(RUSAGE_SELF, &r2);
        // The loop ends when either the user or the system time moves. The spinning itself uses up
        // processor time, which is what makes these clocks advance.
        while (r1.ru_utime.tv_sec == r2.ru_utime.tv_sec && r1.ru_utime.tv_usec == r2.ru_utime.tv_usec &&
               r1.ru_stime.tv_sec == r2.ru_stime.tv_sec && r1.ru_stime.tv_usec == r2.ru_stime.tv_usec);
        // Takes the step from the clock that moved; if both did, the user time is the one used.
        if (r1.ru_utime.tv_sec != r2.ru_utime.tv_sec || r1.ru_utime.tv_usec != r2.ru_utime.tv_usec)
            getrusage_interval = static_cast<unsigned long>(time_delta_usecs(r2.ru_utime, r1.ru_utime));
        else
            getrusage_interval = static_cast<unsigned long>(time_delta_usecs(r2.ru_stime, r1.ru_stime));
    }
}

// ---------------------------------------------------------------------------
// Profiler objects

struct ProfilerObject {
    UmObject_HEAD
    UmObject *file_table;  // file name -> (file number, {first line: name})
    UmObject *log_name;
    // Bytes 0 to buffer_used - 1 of buffer are encoded but not yet handed to the file, in log
    // order. They may begin or end in the middle of a record, since put_string can flush between
    // two fields.
    int buffer_used;
    unsigned char buffer[kBufferSize];
    // Null once closed, or when the open failed. The methods that need the file test this field,
    // and the closed attribute is derived from it.
    FILE *log_file;
    int lineevents;
    int linetimings;
    int frametimings;
    // Set while the trace or profile hook is installed. It is changed in activate and deactivate
    // after construction, and makes a second deactivate do nothing.
    int active;
    // The number the next new source file gets, counting from 0 in order of first call.
    int next_file_number;
    // The reference point of the next time delta. It is set by activate, so it has no meaning
    // before the first start.
    timeval last_time;
};

extern UmTypeObject Profiler_Type;
extern UmTypeObject LogReader_Type;

ProfilerObject *P(UmObject *o) { return reinterpret_cast<ProfilerObject *>(o); }

void deactivate(ProfilerObject *self);

// Writes the pending bytes to the log. 0, or -1 with IOError set and the
// profiler deactivated. Partial writes are retried a bounded number of
// times.
int flush_data(ProfilerObject *self) {
    // An empty buffer succeeds without touching the file, so callers may flush twice in a row.
    if (self->buffer_used == 0)
        return 0;
    for (int tries = 0; tries < kMaxWriteTries && self->buffer_used > 0; tries++) {
        size_t written = fwrite(self->buffer, 1, self->buffer_used, self->log_file);
        if (written == 0)
            break;
        // A short write leaves a tail, which moves to the front so that the next try continues
        // where this one ended. With 100 bytes pending and 60 written, bytes 60 to 99 become bytes
        // 0 to 39. The ranges can overlap, hence memmove.
        memmove(self->buffer, self->buffer + written, self->buffer_used - written);
        self->buffer_used -= static_cast<int>(written);
        if (fflush(self->log_file) != 0)
            break;
    }
    if (self->buffer_used == 0)
        return 0;
    UmErr_SetFromErrnoWithFilenameObject(UmExc_IOError, self->log_name);
    // The hook is removed so that later events do not keep running into the same failing file. The
    // unwritten bytes stay in the buffer, and a later flush tries them again.
    deactivate(self);
    return -1;
}

// Makes room for `size` bytes of record; 0 or -1.
int reserve(ProfilerObject *self, int size) {
    // A successful return guarantees the space only if size is at most kBufferSize - 1, since
    // flushing can do no more than empty the buffer. Larger requests come from records with long
    // strings, where put_string reserves again for each field.
    if (self->buffer_used + size > kBufferSize - 1)
        return flush_data(self);
    return 0;
}

// Does no bounds check: the caller must have called reserve for the bytes it adds.
void put_byte(ProfilerObject *self, int b) {
    self->buffer[self->buffer_used++] = static_cast<unsigned char>(b);
}

// Zero still gives one byte, as the test comes after the write. The value 300 has the low group
// 0x2C and 2 left over, so it is written as 0xAC 0x02. A 32-bit value takes at most 5 bytes, which
// is the figure the reserve calls below count with.
void put_number(ProfilerObject *self, unsigned long v) {
    do {
        int b = v & 0x7F;
        v >>= 7;
        put_byte(self, v != 0 ? b | 0x80 : b);
    } while (v != 0);
}

void put_packed(ProfilerObject *self, int what, unsigned long v) {
    int first = static_cast<int>(((v & 0x1F) << 2) | what);
    if (v > 31) {
        put_byte(self, first | 0x80);
        put_number(self, v >> 5);
    } else {
        put_byte(self, first);
    }
}

// A string record field: its length and bytes, up to its first NUL. A
// string too long for the buffer is written to the file straight after
// its length. 0 or -1.
int put_string(ProfilerObject *self, const char *s) {
    size_t n = strlen(s);
    // The limit matches reserve: 5 bytes for the length plus 10234 for the text is 10239, exactly
    // the most an empty buffer accepts.
    if (n > static_cast<size_t>(kBufferSize - 6)) {
        if (reserve(self, 5) < 0)
            return -1;
        put_number(self, static_cast<unsigned long>(n));
        // The length and everything buffered before it must reach the file first, because the text
        // below goes around the buffer and would otherwise land ahead of them.
        if (flush_data(self) < 0)
            return -1;
        if (fwrite(s, 1, n, self->log_file) != n || fflush(self->log_file) != 0) {
            UmErr_SetFromErrnoWithFilenameObject(UmExc_IOError, self->log_name);
            deactivate(self);
            return -1;
        }
        return 0;
    }
    if (reserve(self, 5 + static_cast<int>(n)) < 0)
        return -1;
    put_number(self, static_cast<unsigned long>(n));
    memcpy(self->buffer + self->buffer_used, s, n);
    self->buffer_used += static_cast<int>(n);
    return 0;
}

// Capped so that the sums in the reserve calls stay small ints however long the string is. A
// capped size still exceeds the buffer, so the request flushes and put_string then deals with the
// real length.
int size_of(const char *s) {
    size_t n = strlen(s);
    return n > kBufferSize ? kBufferSize : static_cast<int>(n);
}

int write_add_info(ProfilerObject *self, const char *key, const char *value) {
    // One byte for the record code and up to 5 for each of the two lengths, plus the text.
    // Reserving the whole record up front avoids splitting it over two flushes when it fits. If it
    // does not fit, put_string makes its own room and the bytes still follow each other in the
    // file.
    if (reserve(self, 11 + size_of(key) + size_of(value)) < 0)
        return -1;
    put_byte(self, WHAT_ADD_INFO);
    if (put_string(self, key) < 0)
        return -1;
    return put_string(self, value);
}

int write_define_file(ProfilerObject *self, int number, const char *name) {
    if (reserve(self, 11 + size_of(name)) < 0)
        return -1;
    put_byte(self, WHAT_DEFINE_FILE);
    put_number(self, number);
    return put_string(self, name);
}

int write_define_func(ProfilerObject *self, int file, int line, const char *name) {
    // One code byte and three numbers of up to 5 bytes: the file, the line and the length of the
    // name.
    if (reserve(self, 16 + size_of(name)) < 0)
        return -1;
    put_byte(self, WHAT_DEFINE_FUNC);
    put_number(self, file);
    put_number(self, line);
    return put_string(self, name);
}

// The file number shares the first byte with the event code, then come the line and, with frame
// timings on, the delta. The reader learns whether to expect a delta from the FRAME_TIMES switch
// in the header, so the two must agree for the whole log.
int write_enter(ProfilerObject *self, int file, int line, long delta) {
    if (reserve(self, 16) < 0)
        return -1;
    put_packed(self, WHAT_ENTER, file);
    put_number(self, line);
    if (self->frametimings)
        put_number(self, delta);
    return 0;
}

int write_exit(ProfilerObject *self, long delta) {
    if (reserve(self, 6) < 0)
        return -1;
    // The delta itself is the packed value here. Without frame timings a 0 is written, so the
    // record is the single byte 0x01.
    put_packed(self, WHAT_EXIT, self->frametimings ? delta : 0);
    return 0;
}

// timed must equal self->linetimings, as in tracer_callback, since the reader decides by the
// LINE_TIMES switch whether a delta follows the line number.
int write_lineno(ProfilerObject *self, int line, long delta, bool timed) {
    if (reserve(self, timed ? 11 : 6) < 0)
        return -1;
    put_packed(self, WHAT_LINENO, line);
    if (timed)
        put_number(self, delta);
    return 0;
}

// The flag is a plain byte of 0 or 1, not a 7-bit number; the reader fetches it with one getc.
int write_switch(ProfilerObject *self, int what, int on) {
    if (reserve(self, 2) < 0)
        return -1;
    put_byte(self, what);
    put_byte(self, on ? 1 : 0);
    return 0;
}

// Microseconds since the last timed event; a clock that went back gives
// 0 and keeps the reference time.
long take_delta(ProfilerObject *self) {
    timeval now;
    gettimeofday(&now, nullptr);
    long delta = time_delta_usecs(now, self->last_time);
    if (delta < 0)
        return 0;
    // The reference moves only together with a returned delta, so successive deltas add up to the
    // time since activate, without gaps or overlaps.
    self->last_time = now;
    return delta;
}

// The file number of a frame's code, announcing its file and function
// when first met. -1 with an error.
int define_code(ProfilerObject *self, UmFrameObject *frame) {
    UmCodeObject *code = frame->f_code;
    // file_table maps each file name to a pair of its number and a dictionary of the functions
    // already announced, so a DEFINE record is written at the first meeting and later calls only
    // look up the number.
    UmObject *entry = UmDict_GetItem(self->file_table, code->co_filename);
    if (entry == nullptr) {
        UmObject *functions = UmDict_New();
        if (functions == nullptr)
            return -1;
        // The N format hands the reference to functions over to the tuple, so it is not released
        // here.
        entry = Um_BuildValue("(iN)", self->next_file_number, functions);
        if (entry == nullptr)
            return -1;
        int status = UmDict_SetItem(self->file_table, code->co_filename, entry);
        // The table now holds its own reference, which keeps entry usable below after this one is
        // dropped.
        Um_DECREF(entry);
        if (status < 0)
            return -1;
        self->next_file_number++;
        if (write_define_file(self, UmInt_AsLong(UmTuple_GET_ITEM(entry, 0)),
                              UmString_AsString(code->co_filename)) < 0)
            return -1;
    }
    int number = static_cast<int>(UmInt_AsLong(UmTuple_GET_ITEM(entry, 0)));
    UmObject *functions = UmTuple_GET_ITEM(entry, 1);
    // Functions are told apart by their first line within the file. Two that begin on the same
    // line, such as two lambdas, share one entry, and the name met first is the one in the log.
    UmObject *key = UmInt_FromLong(code->co_firstlineno);
    if (key == nullptr) {
        // Running out of memory for the key costs only the function's name: the file number is
        // still valid, so the event can be logged. Nothing was stored, so the next call of the
        // function tries again.
        UmErr_Clear();
        return number;
    }
    if (UmDict_GetItem(functions, key) == nullptr) {
        int status = UmDict_SetItem(functions, key, code->co_name);
        if (status == 0)
            status = write_define_func(self, number, code->co_firstlineno,
                                       UmString_AsString(code->co_name));
        if (status < 0) {
            Um_DECREF(key);
            return -1;
        }
    }
    Um_DECREF(key);
    return number;
}

int profiler_callback(UmObject *o, UmFrameObject *frame, int what, UmObject *) {
    ProfilerObject *self = P(o);
    // The clock is read before define_code, so the time spent announcing a new file or function
    // counts towards the next event, not this one.
    long delta = self->frametimings ? take_delta(self) : 0;
    if (what == UmTrace_CALL) {
        // Must come before write_enter, so that the DEFINE records stand in the log ahead of the
        // first event using the number.
        int file = define_code(self, frame);
        if (file < 0)
            return -1;
        return write_enter(self, file, frame->f_code->co_firstlineno, delta);
    }
    if (what == UmTrace_RETURN)
        return write_exit(self, delta);
    return 0;
}

int tracer_callback(UmObject *o, UmFrameObject *frame, int what, UmObject *) {
    ProfilerObject *self = P(o);
    switch (what) {
    case UmTrace_CALL: {
        int file = define_code(self, frame);
        if (file < 0)
            return -1;
        // Read after define_code here, so the time spent announcing new code is part of this
        // event's delta, unlike in profiler_callback.
        long delta = self->frametimings ? take_delta(self) : 0;
        return write_enter(self, file, frame->f_code->co_firstlineno, delta);
    }
    case UmTrace_LINE:
        // Without line timings the clock is not read, so the reference time stays put and the next
        // timed event covers the lines passed in between.
        if (self->linetimings)
            return write_lineno(self, frame->f_lineno, take_delta(self), true);
        return write_lineno(self, frame->f_lineno, 0, false);
    case UmTrace_RETURN:
        // write_exit drops the delta when frame timings are off.
        return write_exit(self, take_delta(self));
    default:
        return 0;
    }
}

// Uninstalls the profiler (when active) and writes what is pending.
void deactivate(ProfilerObject *self) {
    if (!self->active)
        return;
    // Cleared before the hook is removed. flush_data comes back here when a write fails, often
    // after stop_and_flush has already deactivated the profiler, and then returns at the test
    // above.
    self->active = 0;
    // lineevents picks the same hook that activate installed. It is set at construction and
    // read-only to scripts, so the two choices cannot differ.
    if (self->lineevents)
        UmEval_SetTrace(nullptr, nullptr);
    else
        UmEval_SetProfile(nullptr, nullptr);
}

int stop_and_flush(ProfilerObject *self) {
    // Remembered because deactivate clears the flag. An inactive profiler is not flushed here, so
    // records added outside a run stay buffered until the next flush. Deactivating first also
    // keeps the flush from being profiled.
    bool was_active = self->active;
    deactivate(self);
    if (was_active && self->log_file != nullptr)
        return flush_data(self);
    return 0;
}

int activate(ProfilerObject *self) {
    if (self->active) {
        UmErr_SetString(ProfilerError, "profiler already active");
        return -1;
    }
    if (self->log_file == nullptr) {
        UmErr_SetString(ProfilerError, "profiler already closed");
        return -1;
    }
    self->active = 1;
    // Time starts counting here, before the hook goes in, so the first delta does not include the
    // time since construction or since an earlier stop.
    gettimeofday(&self->last_time, nullptr);
    if (self->lineevents)
        UmEval_SetTrace(tracer_callback, reinterpret_cast<UmObject *>(self));
    else
        UmEval_SetProfile(profiler_callback, reinterpret_cast<UmObject *>(self));
    return 0;
}

UmObject *profiler_start(UmObject *self, UmObject *) {
    if (activate(P(self)) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *profiler_stop(UmObject *self, UmObject *) {
    if (!P(self)->active) {
        UmErr_SetString(ProfilerError, "profiler not active");
        return nullptr;
    }
    if (stop_and_flush(P(self)) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *profiler_close(UmObject *o, UmObject *) {
    ProfilerObject *self = P(o);
    int status = stop_and_flush(self);
    if (self->log_file != nullptr) {
        // Needed for a profiler that was not active, whose buffer may still hold the header or
        // addinfo records. After a failed flush it is skipped, but the file is closed all the same
        // and the error is raised after that.
        if (status == 0)
            status = flush_data(self);
        fclose(self->log_file);
        self->log_file = nullptr;
    }
    if (status < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *profiler_fileno(UmObject *self, UmObject *) {
    if (P(self)->log_file == nullptr) {
        UmErr_SetString(UmExc_ValueError, "profiler's file object already closed");
        return nullptr;
    }
    return UmInt_FromLong(fileno(P(self)->log_file));
}

UmObject *profiler_addinfo(UmObject *self, UmObject *args) {
    // Both strings go through put_string, which measures them with strlen. The profiler need not
    // be running, just open; the record lands between whatever events surround the call.
    const char *key, *value;
    if (!UmArg_ParseTuple(args, "ss:addinfo", &key, &value))
        return nullptr;
    if (P(self)->log_file == nullptr) {
        UmErr_SetString(ProfilerError, "profiler already closed");
        return nullptr;
    }
    if (write_add_info(P(self), key, value) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *profiler_runcall(UmObject *self, UmObject *args) {
    UmObject *callable, *callargs = nullptr, *kw = nullptr;
    if (!UmArg_ParseTuple(args, "O|OO:runcall", &callable, &callargs, &kw))
        return nullptr;
    if (activate(P(self)) < 0)
        return nullptr;
    UmObject *result = UmEval_CallObjectWithKeywords(callable, callargs, kw);
    // Profiling stops whether the call returned or raised. If the final write fails, the result is
    // dropped, since a value must not be returned with an exception set. If a write error already
    // deactivated the profiler during the call, this does nothing and returns 0.
    if (stop_and_flush(P(self)) < 0)
        Um_CLEAR(result);
    return result;
}

UmObject *profiler_runcode(UmObject *self, UmObject *args) {
    UmObject *code, *globals, *locals = nullptr;
    if (!UmArg_ParseTuple(args, "O!O!|O:runcode", &UmCode_Type, &code, &UmDict_Type, &globals,
                          &locals))
        return nullptr;
    // The third argument is parsed as a plain object so that None can mean "use globals"; anything
    // else that is not a dictionary is refused before profiling starts.
    if (locals == nullptr || locals == Um_None) {
        locals = globals;
    } else if (!UmDict_Check(locals)) {
        UmErr_SetString(UmExc_TypeError, "locals must be a dictionary or None");
        return nullptr;
    }
    if (activate(P(self)) < 0)
        return nullptr;
    UmObject *result = UmEval_EvalCode(code, globals, locals);
    if (stop_and_flush(P(self)) < 0)
        Um_CLEAR(result);
    return result;
}

UmMethodDef profiler_methods[] = {
    {"addinfo", profiler_addinfo, METH_VARARGS, "addinfo(key, value)\nInsert an ADD_INFO record into the log."},
    {"close", profiler_close, METH_NOARGS,
     "close()\nShut down this profiler and close the log files, even if its active."},
    {"fileno", profiler_fileno, METH_NOARGS,
     "fileno() -> file descriptor\nReturns the file descriptor for the log file, if open.\n"
     "Raises ValueError if the log file is closed."},
    {"runcall", profiler_runcall, METH_VARARGS,
     "runcall(callable[, args[, kw]]) -> callable()\n"
     "Profile a specific function call, returning the result of that call."},
    {"runcode", profiler_runcode, METH_VARARGS,
     "runcode(code, globals[, locals])\nExecute a code object while collecting profile data.  If locals is\n"
     "omitted, globals is used for the locals as well."},
    {"start", profiler_start, METH_NOARGS, "start()\nInstall this profiler for the current thread."},
    {"stop", profiler_stop, METH_NOARGS, "stop()\nRemove this profiler from the current thread."},
    {nullptr, nullptr, 0, nullptr},
};

UmMemberDef profiler_members[] = {
    {"frametimings", T_INT, offsetof(ProfilerObject, frametimings), READONLY, nullptr},
    {"lineevents", T_INT, offsetof(ProfilerObject, lineevents), READONLY, nullptr},
    {"linetimings", T_INT, offsetof(ProfilerObject, linetimings), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

UmObject *profiler_get_closed(UmObject *self, void *) {
    return UmBool_FromLong(P(self)->log_file == nullptr);
}

UmGetSetDef profiler_getset[] = {
    {"closed", profiler_get_closed, nullptr, "True if the profiler's output file has already been closed.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void profiler_dealloc(UmObject *o) {
    ProfilerObject *self = P(o);
    // A profiler may die while an exception is on its way (an argument
    // tuple or a value stack released after a failure): that error is kept
    // for its owner, and only a failure of the last write is reported here,
    // under the log's name, since the object itself is past its last
    // reference.
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    // Both flushes run with no exception pending, so rc and any error set here belong to the last
    // write alone. The first covers an active profiler, the second one that was stopped or never
    // started. Either may find nothing to write.
    int rc = stop_and_flush(self);
    if (self->log_file != nullptr) {
        if (rc == 0)
            rc = flush_data(self);
        fclose(self->log_file);
    }
    if (rc < 0)
        UmErr_WriteUnraisable(self->log_name != nullptr ? self->log_name : Um_None);
    UmErr_Restore(type, value, tb);
    Um_XDECREF(self->file_table);
    Um_XDECREF(self->log_name);
    UmObject_Del(o);
}

const char profiler_doc[] =
    "High-performance profiler object.\n\nMethods:\n\nclose():      Stop the profiler and close the log files.\n"
    "fileno():     Returns the file descriptor of the log file.\nruncall():    Run a single function call "
    "with profiling enabled.\nruncode():    Execute a code object with profiling enabled.\nstart():      "
    "Install the profiler and return.\nstop():       Remove the profiler.\n\nAttributes (read-only):\n\n"
    "closed:       True if the profiler has already been closed.\nframetimings: True if ENTER/EXIT events "
    "collect timing information.\nlineevents:   True if line events are reported to the profiler.\n"
    "linetimings:  True if line events collect timing information.";

UmTypeObject Profiler_Type = {
    .ob_refcnt = 1,
    .tp_name = "_hotshot.ProfilerType",
    .tp_basicsize = sizeof(ProfilerObject),
    .tp_dealloc = profiler_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = profiler_doc,
    .tp_methods = profiler_methods,
    .tp_members = profiler_members,
    .tp_getset = profiler_getset,
};

// The header records of a new log; 0 or -1.
int write_header(ProfilerObject *self) {
    // Shared by the two interval texts and the directory. Each is copied to the log before the
    // next one overwrites it.
    char buffer[512];
    if (write_add_info(self, "hotshot-version", version_text()) < 0 ||
        write_add_info(self, "requested-frame-timings", self->frametimings ? "yes" : "no") < 0 ||
        write_add_info(self, "requested-line-events", self->lineevents ? "yes" : "no") < 0 ||
        write_add_info(self, "requested-line-timings", self->linetimings ? "yes" : "no") < 0 ||
        write_add_info(self, "platform", Um_GetPlatform()) < 0 ||
        write_add_info(self, "executable", Um_GetProgramFullPath()) < 0)
        return -1;
    const char *version = Um_GetVersion();
    if (version != nullptr && write_add_info(self, "executable-version", version) < 0)
        return -1;
    UmOS_snprintf(buffer, sizeof buffer, "%lu", getrusage_interval);
    if (write_add_info(self, "observed-interval-getrusage", buffer) < 0)
        return -1;
    UmOS_snprintf(buffer, sizeof buffer, "%lu", gettimeofday_interval);
    if (write_add_info(self, "observed-interval-gettimeofday", buffer) < 0)
        return -1;
    if (getcwd(buffer, sizeof buffer) == nullptr)
        buffer[0] = '\0';  // an unknown directory is recorded as empty
    if (write_add_info(self, "current-directory", buffer) < 0)
        return -1;
    UmObject *path = UmSys_GetObject("path");
    int n = path != nullptr && UmList_Check(path) ? UmList_GET_SIZE(path) : 0;
    for (int i = 0; i < n; i++) {
        const char *entry = UmString_AsString(UmList_GET_ITEM(path, i));
        // An entry that is not a string is logged under a placeholder, which keeps the number and
        // order of the path entries.
        if (entry == nullptr) {
            UmErr_Clear();
            entry = "<non-string-path-entry>";
        }
        if (write_add_info(self, "sys-path-entry", entry) < 0)
            return -1;
    }
    // These two switches end the header, since the reader's constructor collects ADD_INFO records
    // until another kind turns up. They must precede the first event because they decide how many
    // numbers an event holds.
    if (write_switch(self, WHAT_FRAME_TIMES, self->frametimings) < 0)
        return -1;
    return write_switch(self, WHAT_LINE_TIMES, self->linetimings);
}

UmObject *new_profiler(UmObject *name_object, const char *name, int lineevents, int linetimings,
                       int frametimings) {
    ProfilerObject *self = UmObject_New(ProfilerObject, &Profiler_Type);
    if (self == nullptr)
        return nullptr;
    // The plain fields, log_file and log_name are set before the first path that can release the
    // object, because profiler_dealloc reads active, log_file and both object fields.
    self->frametimings = frametimings;
    self->lineevents = lineevents ? 1 : 0;
    // Line timings need line events, so profiler(name, 0, 1) records linetimings as 0.
    self->linetimings = (lineevents && linetimings) ? 1 : 0;
    self->buffer_used = 0;
    self->active = 0;
    self->next_file_number = 0;
    self->log_file = nullptr;
    Um_INCREF(name_object);
    self->log_name = name_object;
    self->file_table = UmDict_New();
    UmObject *o = reinterpret_cast<UmObject *>(self);
    if (self->file_table == nullptr) {
        Um_DECREF(o);
        return nullptr;
    }
    self->log_file = UmOS_FOpen(name, "wb");
    if (self->log_file == nullptr) {
        Um_DECREF(o);
        UmErr_SetFromErrnoWithFilename(UmExc_IOError, name);
        return nullptr;
    }
    // Done before write_header, which logs both intervals.
    if (gettimeofday_interval == 0)
        calibrate();
    // On failure the release below runs profiler_dealloc, which closes the file and keeps the
    // pending exception for the caller.
    if (write_header(self) < 0) {
        Um_DECREF(o);
        return nullptr;
    }
    return o;
}

UmObject *hotshot_profiler(UmObject *, UmObject *args) {
    const char *name;
    int lineevents = 0, linetimings = 1;
    if (!UmArg_ParseTuple(args, "s|ii:profiler", &name, &lineevents, &linetimings))
        return nullptr;
    // Frame timings are always on for this kind. By default there are no line events, which
    // selects the lighter profile hook.
    return new_profiler(UmTuple_GET_ITEM(args, 0), name, lineevents, linetimings, 1);
}

UmObject *hotshot_coverage(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:coverage", &name))
        return nullptr;
    // Line events without any timings: the log tells which lines ran, not how long they took.
    return new_profiler(UmTuple_GET_ITEM(args, 0), name, 1, 0, 0);
}

UmObject *hotshot_resolution(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":resolution"))
        return nullptr;
    if (gettimeofday_interval == 0)
        calibrate();
    return Um_BuildValue("ii", gettimeofday_interval, getrusage_interval);
}

// ---------------------------------------------------------------------------
// Log readers

struct LogReaderObject {
    UmObject_HEAD
    UmObject *info;
    FILE *log_file;
    // Both flags follow the switch records as they are read, and tell how many numbers the next
    // event record holds. A wrong value would make the reader take a delta for the start of a
    // record.
    int linetimings;
    int frametimings;
};

LogReaderObject *L(UmObject *o) { return reinterpret_cast<LogReaderObject *>(o); }

// What a read of a record gives besides success.
enum ReadResult { READ_OK, READ_EOF, READ_ERROR };

// An unsigned number of at most 32 bits. A number that is longer is
// refused (ValueError) rather than wrapped.
ReadResult read_number(FILE *f, unsigned long *value, int first = -1, int shift = 0) {
    // Wider than the 32-bit limit, so excess bits show up in the test below instead of being lost.
    // first and shift carry the bits already taken from an event's first byte. At the end of the
    // file no exception is set and *value is left alone; the caller reports that case.
    unsigned long long v = 0;
    int bits = 0;
    if (first >= 0) {
        v = static_cast<unsigned long long>(first);
        bits = shift;
    }
    for (;;) {
        int c = getc(f);
        if (c == EOF)
            return READ_EOF;
        // Bounds the shift before it is used. Starting from 0, the groups go to bits 0, 7, 14, 21
        // and 28, and a sixth byte is refused even if it holds only zeros. Starting from 5, the
        // fifth further byte is refused.
        if (bits >= 32) {
            UmErr_SetString(UmExc_ValueError, "number in profile log too large");
            return READ_ERROR;
        }
        v |= static_cast<unsigned long long>(c & 0x7F) << bits;
        bits += 7;
        // The last group can reach past bit 31. The bytes FF FF FF FF 0F give exactly 0xFFFFFFFF
        // and pass, while a last byte of 1F sets bit 32 and is refused.
        if (v > 0xFFFFFFFFull) {
            UmErr_SetString(UmExc_ValueError, "number in profile log too large");
            return READ_ERROR;
        }
        if (!(c & 0x80))
            break;
    }
    *value = static_cast<unsigned long>(v);
    return READ_OK;
}

// A string field as a new str. Its length is checked against what the
// file still holds before anything is allocated.
ReadResult read_string(FILE *f, UmObject **result) {
    unsigned long n;
    ReadResult r = read_number(f, &n);
    if (r != READ_OK)
        return r;
    struct stat st;
    long here = ftell(f);
    // A damaged length could ask for gigabytes from a tiny file. If the size or position cannot be
    // had, the test is skipped and a short fread below reports the same end of file.
    if (fstat(fileno(f), &st) == 0 && here >= 0 &&
        static_cast<unsigned long long>(n) > static_cast<unsigned long long>(st.st_size - here))
        return READ_EOF;
    // The string constructor takes an int, so a greater length would change value in the cast.
    if (n > INT_MAX) {
        UmErr_NoMemory();
        return READ_ERROR;
    }
    UmObject *s = UmString_FromStringAndSize(nullptr, static_cast<int>(n));
    if (s == nullptr)
        return READ_ERROR;
    if (fread(UmString_AS_STRING(s), 1, n, f) != n) {
        Um_DECREF(s);
        return READ_EOF;
    }
    *result = s;
    return READ_OK;
}

// info[key] gets value appended; 0 or -1.
int add_info(LogReaderObject *self, UmObject *key, UmObject *value) {
    UmObject *list = UmDict_GetItem(self->info, key);
    if (list == nullptr) {
        list = UmList_New(0);
        if (list == nullptr)
            return -1;
        int status = UmDict_SetItem(self->info, key, list);
        // The dictionary keeps the list alive, so from here on list is borrowed, just as when it
        // comes from the lookup. Repeated keys, such as "sys-path-entry", collect their values in
        // file order.
        Um_DECREF(list);
        if (status < 0)
            return -1;
    }
    return UmList_Append(list, value);
}

ReadResult read_add_info(LogReaderObject *self) {
    // Both start as null so that the releases at the end work whichever step failed. The list and
    // dictionary hold their own references after a success.
    UmObject *key = nullptr, *value = nullptr;
    ReadResult r = read_string(self->log_file, &key);
    if (r == READ_OK)
        r = read_string(self->log_file, &value);
    if (r == READ_OK && add_info(self, key, value) < 0)
        r = READ_ERROR;
    Um_XDECREF(key);
    Um_XDECREF(value);
    return r;
}

void close_reader(LogReaderObject *self) {
    if (self->log_file != nullptr) {
        fclose(self->log_file);
        self->log_file = nullptr;
    }
}

// Sets the exception after closing the file, so a cut-off log raises EOFError once and later reads
// get the closed-reader error.
UmObject *incomplete(LogReaderObject *self) {
    close_reader(self);
    UmErr_SetString(UmExc_EOFError, "end of file with incomplete profile record");
    return nullptr;
}

UmObject *logreader_next(UmObject *o) {
    LogReaderObject *self = L(o);
    if (self->log_file == nullptr) {
        UmErr_SetString(ProfilerError, "cannot iterate over closed LogReader object");
        return nullptr;
    }
    FILE *f = self->log_file;
    for (;;) {
        int c = getc(f);
        // An end of file between records is the normal end: null without an exception stops the
        // iteration. The file is closed as well, so a further call raises ProfilerError.
        if (c == EOF) {
            close_reader(self);
            return nullptr;
        }
        unsigned long v1 = 0, v2 = 0, v3 = 0;
        ReadResult r = READ_OK;
        if ((c & 3) == WHAT_OTHER) {
            UmObject *name = nullptr;
            // Compares the whole byte, so a value that merely shares the low bits, such as 0x07,
            // goes to the default case.
            switch (c) {
            case WHAT_ADD_INFO:
                // A record found after the header is added to info too, and is also returned as an
                // event with -1 in the unused places.
                r = read_add_info(self);
                if (r == READ_OK)
                    return Um_BuildValue("(iiii)", c, -1, -1, -1);
                break;
            case WHAT_DEFINE_FILE:
                r = read_number(f, &v1);
                if (r == READ_OK)
                    r = read_string(f, &name);
                // File and function definitions put the name second, where events have the time. N
                // passes the new string's reference on to the tuple. A file has no line, hence
                // None.
                if (r == READ_OK)
                    return Um_BuildValue("(iNkO)", c, name, v1, Um_None);
                break;
            case WHAT_DEFINE_FUNC:
                r = read_number(f, &v1);
                if (r == READ_OK)
                    r = read_number(f, &v2);
                if (r == READ_OK)
                    r = read_string(f, &name);
                if (r == READ_OK)
                    return Um_BuildValue("(iNkk)", c, name, v1, v2);
                break;
            case WHAT_LINE_TIMES:
            case WHAT_FRAME_TIMES: {
                // A switch changes how later events are decoded and is not returned to the caller;
                // the loop goes on to the next record.
                int flag = getc(f);
                if (flag == EOF)
                    return incomplete(self);
                (c == WHAT_LINE_TIMES ? self->linetimings : self->frametimings) = flag != 0;
                continue;
            }
            default:
                UmErr_SetString(UmExc_ValueError, "unknown record type in log file");
                return nullptr;
            }
        } else {
            // The event code. It cannot be 3 here, so the last branch below handles LINENO alone.
            int what = c & 3;
            // The first byte holds the low 5 bits of the value.
            if (c & 0x80)
                r = read_number(f, &v1, (c >> 2) & 0x1F, 5);
            else
                v1 = (c >> 2) & 0x1F;
            if (r == READ_OK) {
                // Events come out as (code, time, file, line), with -1 for a time the log does not
                // hold. The file number is the packed value v1, the line follows as v2 and the
                // delta as v3, in the order write_enter put them.
                if (what == WHAT_ENTER) {
                    r = read_number(f, &v2);
                    if (r == READ_OK && self->frametimings)
                        r = read_number(f, &v3);
                    if (r == READ_OK)
                        return Um_BuildValue("(iiki)", what, self->frametimings ? static_cast<long>(v3) : -1L,
                                             v1, static_cast<int>(v2));
                } else if (what == WHAT_EXIT) {
                    // The packed value is the time itself, so without frame timings this gives the
                    // 0 that write_exit stored.
                    return Um_BuildValue("(ikii)", what, v1, -1, -1);
                } else {
                    if (self->linetimings)
                        r = read_number(f, &v2);
                    if (r == READ_OK)
                        return Um_BuildValue("(iiik)", what, self->linetimings ? static_cast<long>(v2) : -1L,
                                             -1, v1);
                }
            }
        }
        // On READ_ERROR the exception was set where the error arose, so it is passed on as it is
        // and the file stays open.
        if (r == READ_EOF)
            return incomplete(self);
        return nullptr;
    }
}

// The index is ignored: each call reads the next record. A null without an exception is the end of
// the log, which this protocol signals with IndexError.
UmObject *logreader_item(UmObject *self, int) {
    UmObject *event = logreader_next(self);
    if (event == nullptr && !UmErr_Occurred())
        UmErr_SetString(UmExc_IndexError, "no more events in log");
    return event;
}

UmObject *logreader_close(UmObject *self, UmObject *) {
    close_reader(L(self));
    Um_RETURN_NONE;
}

UmObject *logreader_fileno(UmObject *self, UmObject *) {
    if (L(self)->log_file == nullptr) {
        UmErr_SetString(UmExc_ValueError, "logreader's file object already closed");
        return nullptr;
    }
    return UmInt_FromLong(fileno(L(self)->log_file));
}

UmObject *logreader_get_closed(UmObject *self, void *) {
    return UmBool_FromLong(L(self)->log_file == nullptr);
}

void logreader_dealloc(UmObject *self) {
    close_reader(L(self));
    Um_XDECREF(L(self)->info);
    UmObject_Del(self);
}

UmMethodDef logreader_methods[] = {
    {"close", logreader_close, METH_NOARGS,
     "close()\nClose the log file, preventing additional records from being read."},
    {"fileno", logreader_fileno, METH_NOARGS,
     "fileno() -> file descriptor\nReturns the file descriptor for the log file, if open.\n"
     "Raises ValueError if the log file is closed."},
    {nullptr, nullptr, 0, nullptr},
};

UmMemberDef logreader_members[] = {
    {"info", T_OBJECT, offsetof(LogReaderObject, info), READONLY,
     "Dictionary mapping informational keys to lists of values."},
    {nullptr, 0, 0, 0, nullptr},
};

UmGetSetDef logreader_getset[] = {
    {"closed", logreader_get_closed, nullptr, "True if the logreader's input file has already been closed.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

UmSequenceMethods logreader_as_sequence = {
    .sq_item = logreader_item,
};

const char logreader_doc[] =
    "logreader(filename) --> log-iterator\nCreate a log-reader for the timing information file.";

UmTypeObject LogReader_Type = {
    .ob_refcnt = 1,
    .tp_name = "_hotshot.LogReaderType",
    .tp_basicsize = sizeof(LogReaderObject),
    .tp_dealloc = logreader_dealloc,
    .tp_as_sequence = &logreader_as_sequence,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = logreader_doc,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = logreader_next,
    .tp_methods = logreader_methods,
    .tp_members = logreader_members,
    .tp_getset = logreader_getset,
};

UmObject *hotshot_logreader(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:logreader", &name))
        return nullptr;
    LogReaderObject *self = UmObject_New(LogReaderObject, &LogReader_Type);
    if (self == nullptr)
        return nullptr;
    UmObject *o = reinterpret_cast<UmObject *>(self);
    // The settings assumed until a switch record says otherwise. The switches written by
    // write_header come right after the ADD_INFO records, so the first logreader_next call applies
    // them before it decodes an event.
    self->frametimings = 1;
    self->linetimings = 0;
    // Set before the open, so that logreader_dealloc finds a null and not a stray pointer if the
    // open fails.
    self->info = nullptr;
    self->log_file = UmOS_FOpen(name, "rb");
    if (self->log_file == nullptr) {
        Um_DECREF(o);
        UmErr_SetFromErrnoWithFilename(UmExc_IOError, name);
        return nullptr;
    }
    self->info = UmDict_New();
    if (self->info == nullptr) {
        Um_DECREF(o);
        return nullptr;
    }
    // The header: the ADD_INFO records up to the first other record.
    for (;;) {
        int c = getc(self->log_file);
        // A file that is empty or ends within the header is refused, as even a log without events
        // has the two switches after its ADD_INFO records.
        if (c == EOF) {
            Um_DECREF(o);
            UmErr_SetString(UmExc_EOFError, "end of file with incomplete profile record");
            return nullptr;
        }
        if (c != WHAT_ADD_INFO) {
            // The byte starts the first record after the header, and logreader_next must see it
            // again.
            ungetc(c, self->log_file);
            return o;
        }
        ReadResult r = read_add_info(self);
        if (r == READ_EOF) {
            Um_DECREF(o);
            UmErr_SetString(UmExc_EOFError, "end of file with incomplete profile record");
            return nullptr;
        }
        if (r == READ_ERROR) {
            // A number too large keeps its ValueError; a failed store of a
            // header record is the internal failure.
            if (UmErr_ExceptionMatches(UmExc_MemoryError)) {
                UmErr_Clear();
                UmErr_SetString(UmExc_RuntimeError, "unexpected error");
            }
            Um_DECREF(o);
            return nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// The module

UmMethodDef hotshot_methods[] = {
    {"coverage", hotshot_coverage, METH_VARARGS,
     "coverage(logfilename) -> profiler\nReturns a profiler that doesn't collect any timing information, "
     "which is\nuseful in building a coverage analysis tool."},
    {"profiler", hotshot_profiler, METH_VARARGS,
     "profiler(logfilename[, lineevents[, linetimes]]) -> profiler\nCreate a new profiler object."},
    {"logreader", hotshot_logreader, METH_VARARGS, logreader_doc},
    {"resolution", hotshot_resolution, METH_VARARGS,
     "resolution() -> (gettimeofday-usecs, getrusage-usecs)\nReturn the resolution of the timers provided "
     "by the gettimeofday() and\ngetrusage() system calls, or -1 if the call is not supported."},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleType hotshot_types[] = {
    {"LogReaderType", &LogReader_Type},
    {"ProfilerType", &Profiler_Type},
};

// Hands over the address of ProfilerError, which no other line here assigns, so the functions that
// raise it depend on the module having been set up.
const UmModuleException hotshot_exceptions[] = {
    {"ProfilerError", "hotshot.ProfilerError", &ProfilerError},
};

constexpr UmIntConstant hotshot_constants[] = {
    {"WHAT_ENTER", WHAT_ENTER},
    {"WHAT_EXIT", WHAT_EXIT},
    {"WHAT_LINENO", WHAT_LINENO},
    {"WHAT_OTHER", WHAT_OTHER},
    {"WHAT_ADD_INFO", WHAT_ADD_INFO},
    {"WHAT_DEFINE_FILE", WHAT_DEFINE_FILE},
    {"WHAT_DEFINE_FUNC", WHAT_DEFINE_FUNC},
    {"WHAT_LINE_TIMES", WHAT_LINE_TIMES},
};

// The same text goes into each log as "hotshot-version", so a log can be matched with the module
// version.
int add_version(UmObject *m) { return UmModule_AddStringConstant(m, "__version__", version_text()); }

const UmModuleSpec hotshot_module = {
    .name = "_hotshot",
    .methods = hotshot_methods,
    .types = hotshot_types,
    .exceptions = hotshot_exceptions,
    .int_constants = hotshot_constants,
    .init = add_version,
};

}  // namespace

extern "C" void init_hotshot(void) { _UmModule_FromSpec(hotshot_module); }
