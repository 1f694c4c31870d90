// The _csv module: reading and writing comma-separated values. Dialect
// objects hold the settings; readers run a character state machine over
// the lines of any iterable, writers format sequences into records and
// pass them to a file's write method.
#include "Umbrix.h"
#include "structmember.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <stddef.h>
#include <string.h>

namespace {

// Both are null until finish_csv creates them at module set-up. They are then kept for the life of
// the process and used again if the set-up runs a second time, so registered dialects and the
// exception's identity survive it.
UmObject *Error;
UmObject *dialects;  // the registry: name -> dialect instance

// The values are exported to scripts under the same names, and dialect_set_quoting checks a range
// from the first to the last. A new style therefore has to continue the sequence, and that check
// has to follow if it is added at the end.
enum Quoting { QUOTE_MINIMAL, QUOTE_ALL, QUOTE_NONNUMERIC, QUOTE_NONE };

// ---------------------------------------------------------------------------
// Dialects

struct DialectObject {
    UmObject_HEAD
    int doublequote;
    // The special characters are single bytes, compared with the bytes of str data.
    char delimiter;
    char quotechar;
    // Since 0 means none, a NUL cannot serve as the escape character.
    char escapechar;  // 0: none
    int skipinitialspace;
    // An owned reference to a str or unicode object, null before dialect_init has run.
    UmObject *lineterminator;
    int quoting;
    int strict;
};

extern UmTypeObject Dialect_Type;

DialectObject *D(UmObject *o) { return reinterpret_cast<DialectObject *>(o); }

// Stores a new reference in *slot and releases the one it held.
void set_owned(UmObject **slot, UmObject *v) {
    // The slot gets its new value before the old one is released: the release can run other code,
    // which must not find a dead object there.
    UmObject *old = *slot;
    *slot = v;
    Um_XDECREF(old);
}

bool is_text(UmObject *o) { return UmString_Check(o) || UmUnicode_Check(o); }

// Turns the internal 0 back into None, the value a script assigns to switch escaping off, so that
// reading and assigning the attribute agree.
UmObject *dialect_get_escapechar(UmObject *self, void *) {
    if (D(self)->escapechar == 0)
        Um_RETURN_NONE;
    return UmString_FromStringAndSize(&D(self)->escapechar, 1);
}

// Deleting an attribute reaches its setter as a null value. The setters call this first, before
// they look at the type of v.
int refuse_delete(UmObject *v) {
    if (v == nullptr) {
        UmErr_SetString(UmExc_TypeError, "Cannot delete attribute");
        return -1;
    }
    return 0;
}

int dialect_set_escapechar(UmObject *self, UmObject *v, void *) {
    if (refuse_delete(v) < 0)
        return -1;
    if (v == Um_None) {
        D(self)->escapechar = 0;
        return 0;
    }
    // The length is read only once the type is known. Unicode is refused here even if it is one
    // character long, because the setting is held as a byte.
    if (!UmString_Check(v) || UmString_GET_SIZE(v) != 1) {
        UmErr_BadArgument();
        return -1;
    }
    D(self)->escapechar = UmString_AS_STRING(v)[0];
    return 0;
}

UmObject *dialect_get_lineterminator(UmObject *self, void *) {
    UmObject *v = D(self)->lineterminator;
    if (v == nullptr)
        Um_RETURN_NONE;
    Um_INCREF(v);
    return v;
}

int dialect_set_lineterminator(UmObject *self, UmObject *v, void *) {
    if (refuse_delete(v) < 0)
        return -1;
    if (!is_text(v)) {
        UmErr_BadArgument();
        return -1;
    }
    // v is borrowed from the caller and set_owned expects a reference it can keep.
    Um_INCREF(v);
    set_owned(&D(self)->lineterminator, v);
    return 0;
}

UmObject *dialect_get_quoting(UmObject *self, void *) { return UmInt_FromLong(D(self)->quoting); }

int dialect_set_quoting(UmObject *self, UmObject *v, void *) {
    if (refuse_delete(v) < 0)
        return -1;
    // The type test comes first so that the value macro is applied to integers alone, and the
    // range is tested on the long, before the cast could cut off high bits.
    if (!UmInt_Check(v) || UmInt_AS_LONG(v) < QUOTE_MINIMAL || UmInt_AS_LONG(v) > QUOTE_NONE) {
        UmErr_BadArgument();
        return -1;
    }
    D(self)->quoting = static_cast<int>(UmInt_AS_LONG(v));
    return 0;
}

// These settings are written straight into the object with no code of this module in between. The
// three that need a check, a conversion or a reference count are in the getset table below. Both
// kinds look like ordinary attributes, which copy_settings and the keyword loop of dialect_init
// depend on.
UmMemberDef dialect_members[] = {
    {"doublequote", T_INT, offsetof(DialectObject, doublequote), 0, nullptr},
    {"delimiter", T_CHAR, offsetof(DialectObject, delimiter), 0, nullptr},
    {"quotechar", T_CHAR, offsetof(DialectObject, quotechar), 0, nullptr},
    {"skipinitialspace", T_INT, offsetof(DialectObject, skipinitialspace), 0, nullptr},
    {"strict", T_INT, offsetof(DialectObject, strict), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

UmGetSetDef dialect_getset[] = {
    {"escapechar", dialect_get_escapechar, dialect_set_escapechar, nullptr, nullptr},
    {"lineterminator", dialect_get_lineterminator, dialect_set_lineterminator, nullptr, nullptr},
    {"quoting", dialect_get_quoting, dialect_set_quoting, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A dialect argument as an instance: a registered name is looked up, a
// classic class is instantiated. New reference, or null.
UmObject *dialect_instance(UmObject *dialect) {
    UmObject *instance;
    if (is_text(dialect)) {
        // The dictionary lends its reference, so one is added below to match the other two
        // branches, each of which leaves an owned reference in instance.
        instance = UmDict_GetItem(dialects, dialect);
        if (instance == nullptr) {
            UmErr_SetString(Error, "unknown dialect");
            return nullptr;
        }
        Um_INCREF(instance);
    } else if (UmClass_Check(dialect)) {
        instance = UmObject_CallObject(dialect, nullptr);
        if (instance == nullptr)
            return nullptr;
    } else {
        instance = dialect;
        Um_INCREF(instance);
    }
    // The check applies to the outcome of all three branches. It wants an instance of a classic
    // class, so an object of a newer kind of type is turned away, and the reference gained above
    // is given back.
    if (!UmInstance_Check(instance)) {
        Um_DECREF(instance);
        UmErr_SetString(UmExc_TypeError, "dialect must be an instance");
        return nullptr;
    }
    return instance;
}

// Copies the public attributes of a dialect instance, in dir() order.
int copy_settings(UmObject *self, UmObject *instance) {
    UmRef names(UmObject_Dir(instance));
    if (!names)
        return -1;
    int n = UmList_Size(names.get());
    for (int i = 0; i < n; i++) {
        UmObject *name = UmList_GET_ITEM(names.get(), i);
        // Names with a leading underscore are not settings. Among them is _name, which
        // csv_register_dialect puts on the instance; a plain Dialect has no such attribute, and
        // trying to set it would make the construction fail.
        if (UmString_Check(name) && UmString_AS_STRING(name)[0] == '_')
            continue;
        UmRef value(UmObject_GetAttr(instance, name));
        // An attribute that dir() lists but that cannot be read is passed over. One that can be
        // read but that the Dialect refuses, through an unknown name or a bad value, stops the
        // copy with the error from the setter.
        if (!value) {
            UmErr_Clear();
            continue;
        }
        if (UmObject_SetAttr(self, name, value.get()) < 0)
            return -1;
    }
    return 0;
}

int dialect_init(UmObject *self, UmObject *args, UmObject *kwargs) {
    DialectObject *d = D(self);
    // Settings are applied in three layers, each overriding the one before: these defaults, the
    // attributes of the dialect argument, then the keywords. A dialect with a tab as delimiter
    // plus the keyword delimiter=';' thus ends up with the semicolon.
    d->doublequote = 1;
    d->delimiter = ',';
    d->quotechar = '"';
    d->escapechar = 0;
    d->skipinitialspace = 0;
    d->quoting = QUOTE_MINIMAL;
    d->strict = 0;
    UmObject *terminator = UmString_FromString("\r\n");
    if (terminator == nullptr)
        return -1;
    // A script can call the initializer again on a finished object, so the previous terminator, if
    // there is one, has to be released.
    set_owned(&d->lineterminator, terminator);

    UmObject *dialect = nullptr;
    if (!UmArg_UnpackTuple(args, "", 0, 1, &dialect))
        return -1;
    // A keyword dialect wins over a positional one. It is taken out of a
    // copy of the settings: the caller's dictionary is left as it was.
    UmRef settings, keyword_dialect;
    if (kwargs != nullptr) {
        UmObject *k = UmDict_GetItemString(kwargs, "dialect");
        if (k != nullptr) {
            keyword_dialect = UmRef::borrow(k);
            dialect = k;
            settings.reset(UmDict_Copy(kwargs));
            // The entry must be gone before the keyword loop at the end, which would otherwise try
            // to set an attribute named dialect.
            if (!settings || UmDict_DelItemString(settings.get(), "dialect") < 0)
                return -1;
            kwargs = settings.get();
        }
    }
    if (dialect != nullptr) {
        UmRef instance(dialect_instance(dialect));
        if (!instance || copy_settings(self, instance.get()) < 0)
            return -1;
    }
    if (kwargs != nullptr) {
        int pos = 0;
        UmObject *key, *value;
        // The names are not checked here: setting an attribute the type does not have raises the
        // error that an unknown keyword should give.
        while (UmDict_Next(kwargs, &pos, &key, &value))
            if (UmObject_SetAttr(self, key, value) < 0)
                return -1;
    }
    return 0;
}

void dialect_dealloc(UmObject *self) {
    // The terminator is null if the object dies before its initializer ran. It is also the one
    // reference the struct holds, and a string at that, so the type takes no part in garbage
    // collection.
    Um_XDECREF(D(self)->lineterminator);
    self->ob_type->tp_free(self);
}

UmTypeObject Dialect_Type = {
    .ob_refcnt = 1,
    .tp_name = "_csv.Dialect",
    .tp_basicsize = sizeof(DialectObject),
    .tp_dealloc = dialect_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_setattro = UmObject_GenericSetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "CSV dialect\n\nThe Dialect type records CSV parsing and generation options.\n",
    .tp_members = dialect_members,
    .tp_getset = dialect_getset,
    .tp_init = dialect_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_Del,
};

// The dialect of a reader or writer: the Dialect type called with the
// optional dialect argument and the keyword settings. New reference.
UmObject *make_dialect(UmObject *dialect, UmObject *kwargs) {
    // A missing dialect becomes an empty tuple, not a tuple with None, because dialect_init treats
    // a positional argument that is present as a dialect to be resolved.
    UmRef args(dialect != nullptr ? UmTuple_Pack(1, dialect) : UmTuple_New(0));
    if (!args)
        return nullptr;
    return UmObject_Call(reinterpret_cast<UmObject *>(&Dialect_Type), args.get(), kwargs);
}

// ---------------------------------------------------------------------------
// Readers

enum ParserState {
    // Between records. reader_next takes this state, after the newline it feeds, as the sign that
    // the row is complete.
    STATE_RECORD_START,
    // After a delimiter, or at the first character of a record: a quote here opens a quoted field.
    STATE_FIELD_START,
    STATE_ESCAPE,
    STATE_FIELD,
    STATE_QUOTED,
    // Like STATE_ESCAPE, but kept apart so that the machine returns to the quoted field
    // afterwards.
    STATE_QUOTED_ESCAPE,
    // A quote was seen inside a quoted field; the next character tells whether it closed the field
    // or was half of a doubled quote.
    STATE_QUOTED_QUOTE,
};

struct ReaderObject {
    UmObject_HEAD
    UmObject *lines;
    // A Dialect made for this reader by make_dialect, so later changes to a registered instance do
    // not reach it.
    UmObject *dialect;
    // The fields of the record read so far. The list is handed to the caller when the record ends
    // and a fresh one takes its place.
    UmObject *row;
    int state;
    // The characters of the current field, with no NUL at the end. The buffer is kept from field
    // to field and freed with the reader.
    char *field_buf;
    int field_cap;
    int field_len;
    // Set on a format error; the next call of reader_next then discards the unfinished record.
    int error_flag;
};

extern UmTypeObject Reader_Type;

ReaderObject *R(UmObject *o) { return reinterpret_cast<ReaderObject *>(o); }

int save_field(ReaderObject *r) {
    UmObject *field = UmString_FromStringAndSize(r->field_buf, r->field_len);
    if (field == nullptr)
        return -1;
    // The length goes back to 0 while the capacity stays for the next field. Two delimiters in a
    // row come here with length 0 and add an empty string.
    r->field_len = 0;
    int status = UmList_Append(r->row, field);
    Um_DECREF(field);
    return status;
}

int add_char(ReaderObject *r, char c) {
    if (r->field_len == r->field_cap) {
        // Guards the doubling below: the capacity goes 4096, 8192 and so on, and at 1073741824
        // another doubling would no longer fit an int.
        if (r->field_cap > INT_MAX / 2) {
            UmErr_NoMemory();
            return -1;
        }
        int cap = r->field_cap == 0 ? 4096 : 2 * r->field_cap;
        char *grown = static_cast<char *>(r->field_cap == 0 ? UmMem_Malloc(cap)
                                                            : UmMem_Realloc(r->field_buf, cap));
        // The result is held in a local until it is known to be good. When growing fails,
        // field_buf still owns the old block, which the deallocator frees.
        if (grown == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
        r->field_buf = grown;
        r->field_cap = cap;
    }
    r->field_buf[r->field_len++] = c;
    return 0;
}

int process_char(ReaderObject *r, char c) {
    DialectObject *d = D(r->dialect);
    // The test against 0 comes first because 0 means that no escape character is set.
    bool escape = d->escapechar != 0 && c == d->escapechar;
    switch (r->state) {
    case STATE_RECORD_START:
        // The row is still empty and the state is unchanged, so reader_next returns an empty list
        // for a blank line.
        if (c == '\n')
            return 0;  // an empty line
        // The first character of a record is also the first of a field and is handled by the next
        // case at once, not skipped.
        r->state = STATE_FIELD_START;
        [[fallthrough]];
    case STATE_FIELD_START:
        // A line ending in a delimiter still has one more field: "a," gives a and an empty string.
        if (c == '\n') {
            r->state = STATE_RECORD_START;
            return save_field(r);
        }
        // The order of these tests decides when one character has two roles: a character that is
        // both quote and escape opens a quoted field here, while STATE_QUOTED tests for the escape
        // first.
        if (c == d->quotechar) {
            r->state = STATE_QUOTED;
            return 0;
        }
        if (escape) {
            r->state = STATE_ESCAPE;
            return 0;
        }
        // The state does not change, so a run of spaces is dropped and a quote after it still
        // opens a quoted field.
        if (c == ' ' && d->skipinitialspace)
            return 0;
        if (c == d->delimiter)
            return save_field(r);
        r->state = STATE_FIELD;
        return add_char(r, c);
    case STATE_ESCAPE:
        r->state = STATE_FIELD;
        // The escape character is dropped before a delimiter, a quote or another escape, and kept
        // before anything else. With a backslash, "\," gives a comma and "\x" gives both
        // characters. The newline fed at a line's end counts as anything else, so an escape there
        // keeps the record open into the next line.
        if (!escape && c != d->delimiter && c != d->quotechar && add_char(r, d->escapechar) < 0)
            return -1;
        return add_char(r, c);
    case STATE_FIELD:
        if (c == '\n') {
            r->state = STATE_RECORD_START;
            return save_field(r);
        }
        if (escape) {
            r->state = STATE_ESCAPE;
            return 0;
        }
        if (c == d->delimiter) {
            r->state = STATE_FIELD_START;
            return save_field(r);
        }
        return add_char(r, c);
    case STATE_QUOTED:
        // A newline inside quotes is data. The state stays the same, reader_next sees no finished
        // record and reads another line into the same field. Whatever ended the line in the input,
        // the field gets a single "\n".
        if (c == '\n')
            return add_char(r, '\n');
        if (escape) {
            r->state = STATE_QUOTED_ESCAPE;
            return 0;
        }
        if (c == d->quotechar) {
            // With doublequote off, the quote closes the quoted part at once and what follows is
            // read as plain text. With it on, the decision waits for the next character.
            r->state = d->doublequote ? STATE_QUOTED_QUOTE : STATE_FIELD;
            return 0;
        }
        return add_char(r, c);
    case STATE_QUOTED_ESCAPE:
        r->state = STATE_QUOTED;
        if (!escape && c != d->delimiter && c != d->quotechar && add_char(r, d->escapechar) < 0)
            return -1;
        return add_char(r, c);
    case STATE_QUOTED_QUOTE:
        // The second quote of a pair puts one quote into the field and goes back inside the
        // quotes, so the input "a""b" with its outer quotes yields a"b.
        if (c == d->quotechar && d->quoting != QUOTE_NONE) {
            r->state = STATE_QUOTED;
            return add_char(r, c);
        }
        if (c == d->delimiter) {
            r->state = STATE_FIELD_START;
            return save_field(r);
        }
        if (c == '\n') {
            r->state = STATE_RECORD_START;
            return save_field(r);
        }
        // Text directly after a closing quote: strict refuses it, otherwise it is joined to the
        // field without the quote, so that "ab"c yields abc.
        if (d->strict) {
            r->error_flag = 1;
            UmErr_Format(Error, "%c expected after %c", d->delimiter, d->quotechar);
            return -1;
        }
        r->state = STATE_FIELD;
        return add_char(r, c);
    }
    return 0;
}

// The null result lets reader_next report the error and leave in one statement. Setting the flag
// here is what makes the following call start a clean record.
UmObject *format_error(ReaderObject *r, const char *message) {
    r->error_flag = 1;
    UmErr_SetString(Error, message);
    return nullptr;
}

UmObject *reader_next(UmObject *self) {
    ReaderObject *r = R(self);
    // The lines may come from another reader, and so on: each level takes
    // native stack.
    if (_UmEval_CStackExhausted()) {
        UmErr_SetString(UmExc_RuntimeError, "maximum recursion depth exceeded");
        return nullptr;
    }
    for (;;) {
        UmRef line(UmIter_Next(r->lines));
        // Null means either a failed iterator or the end of the input, and a pending exception
        // tells them apart.
        if (!line) {
            if (UmErr_Occurred())
                return nullptr;
            // The end of the input. After a format error the broken record
            // is dropped, so that a loop skipping bad records ends.
            if (r->field_len == 0 || r->error_flag)
                return nullptr;
            // A record still open here has at least the newline of its last line in the buffer, so
            // a nonzero length means that the input stopped inside a field. The flag set by this
            // error makes the next call end the iteration.
            return format_error(r, "newline inside string");
        }
        // The reset waits until another line has been read, so parsing resumes at the start of
        // that line and the rest of the bad one is lost. The old row may already hold fields of
        // the broken record and is replaced, not reused.
        if (r->error_flag) {
            UmObject *row = UmList_New(0);
            if (row == nullptr)
                return nullptr;
            set_owned(&r->row, row);
            r->field_len = 0;
            r->state = STATE_RECORD_START;
            r->error_flag = 0;
        }
        char *s;
        int len;
        // s points into the line object, which the reference above keeps alive for this pass of
        // the loop.
        if (UmString_AsStringAndSize(line.get(), &s, &len) < 0)
            return nullptr;
        // strlen stops at the first NUL, so a shorter result than the object's length shows that
        // there is one inside.
        if (static_cast<int>(strlen(s)) < len)
            return format_error(r, "string with NUL bytes");
        // The line end ("\n", "\r" or "\r\n") is not fed; the machine gets
        // one "\n" for it.
        int end = len;
        // The line feed is looked for before the carriage return, which removes the pair as one
        // ending: "a,b\r\n" has length 5 and leaves end at 3.
        if (end > 0 && s[end - 1] == '\n')
            end--;
        if (end > 0 && s[end - 1] == '\r')
            end--;
        for (int i = 0; i < end; i++) {
            // A line end before the last position means that the iterable did not split its input
            // into lines. This is refused inside quotes as well.
            if (s[i] == '\r' || s[i] == '\n')
                return format_error(r, "newline inside string");
            if (process_char(r, s[i]) < 0)
                return nullptr;
        }
        // Also sent for a last line that had no line end, which completes its record like the
        // others.
        if (process_char(r, '\n') < 0)
            return nullptr;
        if (r->state == STATE_RECORD_START) {
            // The next row is allocated before the finished one is detached, so if memory runs out
            // the reader still owns a valid list. The reference held in r->row then passes to the
            // caller.
            UmObject *row = UmList_New(0);
            if (row == nullptr)
                return nullptr;
            UmObject *done = r->row;
            r->row = row;
            return done;
        }
    }
}

// The iterator can be an arbitrary script object that refers back to this reader, a cycle that the
// collector can find only if the references are reported here.
int reader_traverse(UmObject *self, visitproc visit, void *arg) {
    Um_VISIT(R(self)->dialect);
    Um_VISIT(R(self)->lines);
    Um_VISIT(R(self)->row);
    return 0;
}

int reader_clear(UmObject *self) {
    Um_CLEAR(R(self)->dialect);
    Um_CLEAR(R(self)->lines);
    Um_CLEAR(R(self)->row);
    return 0;
}

void reader_dealloc(UmObject *self) {
    // The object leaves the collector's list before it is taken apart, so no collection sees it
    // half cleared. Readers can be stacked on readers, and the trashcan macros keep a long chain
    // of them from using up the native stack when it is freed.
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    reader_clear(self);
    UmMem_Free(R(self)->field_buf);
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(self)
}

UmMemberDef reader_members[] = {
    {"dialect", T_OBJECT, offsetof(ReaderObject, dialect), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

UmTypeObject Reader_Type = {
    .ob_refcnt = 1,
    .tp_name = "_csv.reader",
    .tp_basicsize = sizeof(ReaderObject),
    .tp_dealloc = reader_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "CSV reader\n\nReader objects are responsible for reading and parsing tabular data\n"
              "in CSV format.\n",
    .tp_traverse = reader_traverse,
    .tp_clear = reader_clear,
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = reader_next,
    .tp_members = reader_members,
    .tp_free = UmObject_GC_Del,
};

UmObject *csv_reader(UmObject *, UmObject *args, UmObject *kwargs) {
    ReaderObject *r = UmObject_GC_New(ReaderObject, &Reader_Type);
    if (r == nullptr)
        return nullptr;
    // The allocation does not clear these members. They need values before self takes ownership,
    // because an early return below runs reader_dealloc, which reads them.
    r->lines = r->dialect = r->row = nullptr;
    r->state = STATE_RECORD_START;
    r->field_buf = nullptr;
    r->field_cap = r->field_len = r->error_flag = 0;
    UmRef self(reinterpret_cast<UmObject *>(r));
    // Tracking comes before the calls that can run script code, and so that reader_dealloc, which
    // untracks, has something to undo on the error paths.
    UmObject_GC_Track(r);

    UmObject *iterable, *dialect = nullptr;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &iterable, &dialect))
        return nullptr;
    r->lines = UmObject_GetIter(iterable);
    if (r->lines == nullptr) {
        // Replaces whatever error the iterator request raised with one that names the argument.
        UmErr_SetString(UmExc_TypeError, "argument 1 must be an iterator");
        return nullptr;
    }
    r->dialect = make_dialect(dialect, kwargs);
    if (r->dialect == nullptr)
        return nullptr;
    r->row = UmList_New(0);
    if (r->row == nullptr)
        return nullptr;
    return self.release();
}

// ---------------------------------------------------------------------------
// Writers

struct WriterObject {
    UmObject_HEAD
    UmObject *write_method;
    UmObject *dialect;
    // The record under construction; the buffer is reused from row to row and grows through
    // reserve.
    char *rec_buf;
    int rec_cap;
    // Bytes of finished fields. place_field moves it on after a field has been written in full.
    int rec_len;
    int field_count;
};

WriterObject *W(UmObject *o) { return reinterpret_cast<WriterObject *>(o); }

// Places one field after rec_len: measures it (copy false) or writes it
// (copy true). Returns the record length with the field, or -1 with
// _csv.Error. `quoted` carries the measuring pass's answer into the
// copying pass.
long long append_field(WriterObject *w, const char *field, int len, bool *quoted, bool single,
                       bool copy) {
    DialectObject *d = D(w->dialect);
    char *buf = w->rec_buf;
    // Counted in 64 bits, since doubled quotes can make a field about twice its length; reserve
    // then refuses a record that would not fit an int.
    long long pos = w->rec_len;
    // Both passes run the same code and differ in whether the byte is stored, which keeps the
    // measured and the written text in step.
    auto put = [&](char c) {
        if (copy)
            buf[pos] = c;
        pos++;
    };
    // The count decides, not the record length: after an empty first field the length is still 0
    // but a delimiter is due.
    if (w->field_count > 0)
        put(d->delimiter);
    if (d->quoting == QUOTE_ALL) {
        *quoted = true;
        // This quote is counted in the measuring pass too, which adds two more at the end. The
        // measure is thus one above the written length: ab measures 5 and takes 4. place_field
        // therefore takes the final length from the copying pass.
        put(d->quotechar);
    } else if (copy && *quoted && d->quoting != QUOTE_NONE) {
        put(d->quotechar);
    }
    for (int i = 0; i < len; i++) {
        char c = field[i];
        // The quote is put once here and once at the end of the loop body. For a"b the measuring
        // pass counts four characters plus two enclosing quotes, 6 in all, and the copying pass
        // writes just that many.
        if (d->quoting != QUOTE_NONE && c == d->quotechar && d->doublequote) {
            put(c);
            *quoted = true;
        }
        // Once the field is known to be quoted these characters need no further care. Under
        // QUOTE_NONE the flag stays false, so each of them gets an escape in front: a,b becomes
        // a\,b with a backslash, and is an error with no escape character set.
        if (!*quoted && (c == d->delimiter || c == '\n' || c == '\r' ||
                         (d->escapechar != 0 && c == d->escapechar))) {
            if (d->quoting == QUOTE_NONE) {
                if (d->escapechar == 0) {
                    UmErr_SetString(Error, "delimiter must be quoted or escaped");
                    return -1;
                }
                put(d->escapechar);
            } else {
                *quoted = true;
            }
        }
        put(c);
    }
    // A record of one empty field would come out as a blank line, which the reader returns as an
    // empty list. Written as a pair of quotes, it is read back as one empty field.
    if (len == 0 && single) {
        if (d->quoting == QUOTE_NONE) {
            UmErr_SetString(Error, "single empty field record must be quoted");
            return -1;
        }
        *quoted = true;
    }
    // The measuring pass may learn of the need for quotes after it has passed the start of the
    // field, so it adds both quotes here. In the copying pass the opening one is already in place.
    if (*quoted) {
        if (copy)
            put(d->quotechar);
        else
            pos += 2;
    }
    return pos;
}

// Makes room for a record of `length` bytes; -1 with MemoryError.
int reserve(WriterObject *w, long long length) {
    if (length <= w->rec_cap)
        return 0;
    // Rounds up to the next multiple of 32768 above the length, so 40000 gives 65536 and 32768
    // gives 65536 too. The limit is tested in 64 bits, before the cast to int.
    long long cap = length / 32768 * 32768 + 32768;
    if (cap > INT_MAX) {
        UmErr_NoMemory();
        return -1;
    }
    char *grown = static_cast<char *>(w->rec_cap == 0 ? UmMem_Malloc(cap)
                                                      : UmMem_Realloc(w->rec_buf, cap));
    if (grown == nullptr) {
        UmErr_NoMemory();
        return -1;
    }
    w->rec_buf = grown;
    w->rec_cap = static_cast<int>(cap);
    return 0;
}

int place_field(WriterObject *w, const char *field, int len, bool quoted, bool single) {
    // The first pass sets this function's own copy of quoted and writes nothing. The second must
    // start with that answer, and it picks up the buffer pointer anew because reserve may have
    // moved the block.
    long long length = append_field(w, field, len, &quoted, single, false);
    if (length < 0 || reserve(w, length) < 0)
        return -1;
    length = append_field(w, field, len, &quoted, single, true);
    if (length < 0)
        return -1;
    // The record advances here alone, after both passes have succeeded, so a refused field leaves
    // the length and the count as they were.
    w->rec_len = static_cast<int>(length);
    w->field_count++;
    return 0;
}

UmObject *writer_writerow(UmObject *self, UmObject *row) {
    WriterObject *w = W(self);
    DialectObject *d = D(w->dialect);
    // A string passes this test as well, and its characters then become the fields.
    if (!UmSequence_Check(row)) {
        UmErr_SetString(Error, "sequence expected");
        return nullptr;
    }
    int n = UmSequence_Size(row);
    if (n < 0)
        return nullptr;
    // Starting from zero discards whatever a row that failed halfway left behind. The file sees
    // nothing until the record is complete, so a bad field does not leave part of a line in the
    // output.
    w->rec_len = 0;
    w->field_count = 0;
    for (int i = 0; i < n; i++) {
        UmRef item(UmSequence_GetItem(row, i));
        if (!item)
            return nullptr;
        bool quoted = false;
        if (d->quoting == QUOTE_NONNUMERIC) {
            // Whether the value converts to a float decides, and the number itself is thrown away.
            // None does not convert, so it is written as an empty quoted field.
            UmObject *number = UmNumber_Float(item.get());
            if (number == nullptr) {
                quoted = true;
                UmErr_Clear();
            }
            Um_XDECREF(number);
        }
        UmRef text;
        // A str is used as it is, None becomes an empty field, and other values go through str().
        // text holds a reference in each case, which keeps the bytes alive while they are copied.
        if (UmString_Check(item.get()))
            text = UmRef::borrow(item.get());
        else if (item.get() == Um_None)
            text.reset(UmString_FromString(""));
        else
            text.reset(UmObject_Str(item.get()));
        if (!text)
            return nullptr;
        const char *s = UmString_AS_STRING(text.get());
        int len = UmString_GET_SIZE(text.get());
        // A NUL byte cannot be written and read back: refuse the field
        // rather than cut it.
        if (memchr(s, '\0', len) != nullptr) {
            UmErr_SetString(Error, "field contains a NUL byte");
            return nullptr;
        }
        // The last argument tells append_field that this field is the whole record, which matters
        // if it is empty.
        if (place_field(w, s, len, quoted, n == 1) < 0)
            return nullptr;
    }
    // The terminator may be unicode, which has to be turned into bytes here and can fail.
    char *terminator = UmString_AsString(d->lineterminator);
    if (terminator == nullptr)
        return nullptr;
    int tlen = UmString_Size(d->lineterminator);
    // The sum is formed in 64 bits, so a record close to the int limit is refused and does not
    // wrap around.
    if (reserve(w, static_cast<long long>(w->rec_len) + tlen) < 0)
        return nullptr;
    memcpy(w->rec_buf + w->rec_len, terminator, tlen);
    w->rec_len += tlen;
    // The parentheses in the format make a one-item argument tuple, with the length given
    // explicitly. Whatever write returns becomes the result of writerow.
    return UmObject_CallFunction(w->write_method, "(s#)", w->rec_buf, w->rec_len);
}

UmObject *writer_writerows(UmObject *self, UmObject *rows) {
    UmRef iter(UmObject_GetIter(rows));
    if (!iter) {
        UmErr_SetString(UmExc_TypeError, "writerows() argument must be iterable");
        return nullptr;
    }
    for (;;) {
        UmRef row(UmIter_Next(iter.get()));
        if (!row)
            break;
        // The results of write are dropped. The first failing row ends the loop, and the rows
        // before it have already gone to the file.
        UmRef result(writer_writerow(self, row.get()));
        if (!result)
            return nullptr;
    }
    // The loop also ends when the iterator itself fails, which shows only as a pending exception.
    if (UmErr_Occurred())
        return nullptr;
    Um_RETURN_NONE;
}

UmMethodDef writer_methods[] = {
    {"writerow", writer_writerow, METH_O, "writerow(sequence)"},
    {"writerows", writer_writerows, METH_O, "writerows(sequence of sequences)"},
    {nullptr, nullptr, 0, nullptr},
};

int writer_traverse(UmObject *self, visitproc visit, void *arg) {
    Um_VISIT(W(self)->dialect);
    Um_VISIT(W(self)->write_method);
    return 0;
}

int writer_clear(UmObject *self) {
    Um_CLEAR(W(self)->dialect);
    Um_CLEAR(W(self)->write_method);
    return 0;
}

void writer_dealloc(UmObject *self) {
    // The same order as in reader_dealloc: untrack, drop the references, then free the buffer and
    // the object.
    UmObject_GC_UnTrack(self);
    Um_TRASHCAN_SAFE_BEGIN(self)
    writer_clear(self);
    UmMem_Free(W(self)->rec_buf);
    self->ob_type->tp_free(self);
    Um_TRASHCAN_SAFE_END(self)
}

UmMemberDef writer_members[] = {
    {"dialect", T_OBJECT, offsetof(WriterObject, dialect), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

UmTypeObject Writer_Type = {
    .ob_refcnt = 1,
    .tp_name = "_csv.writer",
    .tp_basicsize = sizeof(WriterObject),
    .tp_dealloc = writer_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = "CSV writer\n\nWriter objects are responsible for generating tabular data\n"
              "in CSV format from sequence input.\n",
    .tp_traverse = writer_traverse,
    .tp_clear = writer_clear,
    .tp_methods = writer_methods,
    .tp_members = writer_members,
    .tp_free = UmObject_GC_Del,
};

UmObject *csv_writer(UmObject *, UmObject *args, UmObject *kwargs) {
    WriterObject *w = UmObject_GC_New(WriterObject, &Writer_Type);
    if (w == nullptr)
        return nullptr;
    // As in csv_reader, the members must be valid before self can destroy the object on an early
    // return.
    w->write_method = w->dialect = nullptr;
    w->rec_buf = nullptr;
    w->rec_cap = w->rec_len = w->field_count = 0;
    UmRef self(reinterpret_cast<UmObject *>(w));
    UmObject_GC_Track(w);

    UmObject *file, *dialect = nullptr;
    if (!UmArg_UnpackTuple(args, "", 1, 2, &file, &dialect))
        return nullptr;
    w->write_method = UmObject_GetAttrString(file, "write");
    if (w->write_method == nullptr || !UmObject_IsCallable(w->write_method)) {
        // A missing attribute has left an exception and an uncallable one has not. Clearing first
        // gives both the same TypeError.
        UmErr_Clear();
        UmErr_SetString(UmExc_TypeError, "argument 1 must be an instance with a write method");
        return nullptr;
    }
    w->dialect = make_dialect(dialect, kwargs);
    if (w->dialect == nullptr)
        return nullptr;
    return self.release();
}

// ---------------------------------------------------------------------------
// The dialect registry

UmObject *csv_list_dialects(UmObject *, UmObject *) { return UmDict_Keys(dialects); }

UmObject *csv_register_dialect(UmObject *, UmObject *args) {
    UmObject *name, *dialect;
    if (!UmArg_UnpackTuple(args, "", 2, 2, &name, &dialect))
        return nullptr;
    if (!is_text(name)) {
        UmErr_SetString(UmExc_TypeError, "dialect name must be a string or unicode");
        return nullptr;
    }
    UmRef instance;
    // A class is instantiated once, at registration, so readers and writers that use the name
    // share the settings of that instance.
    if (UmClass_Check(dialect))
        instance.reset(UmObject_CallObject(dialect, nullptr));
    else
        instance = UmRef::borrow(dialect);
    if (!instance)
        return nullptr;
    if (!UmInstance_Check(instance.get())) {
        UmErr_SetString(UmExc_TypeError, "dialect must be an instance");
        return nullptr;
    }
    // The underscore keeps this attribute out of copy_settings. Registering a name again replaces
    // its entry, and an instance registered under two names carries the later one.
    if (UmObject_SetAttrString(instance.get(), "_name", name) < 0 ||
        UmDict_SetItem(dialects, name, instance.get()) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *csv_unregister_dialect(UmObject *, UmObject *name) {
    if (UmDict_DelItem(dialects, name) < 0) {
        // A missing name becomes the module's own error. Others, such as that for a key that
        // cannot be hashed, pass through unchanged.
        if (!UmErr_ExceptionMatches(UmExc_KeyError))
            return nullptr;
        UmErr_Clear();
        UmErr_SetString(Error, "unknown dialect");
        return nullptr;
    }
    Um_RETURN_NONE;
}

UmObject *csv_get_dialect(UmObject *, UmObject *name) {
    UmObject *instance = UmDict_GetItem(dialects, name);
    if (instance == nullptr) {
        UmErr_SetString(Error, "unknown dialect");
        return nullptr;
    }
    // The dictionary keeps its reference and the caller gets another to the same instance, not a
    // copy. Changing its attributes affects readers and writers made later, as existing ones hold
    // their own Dialect.
    Um_INCREF(instance);
    return instance;
}

const char reader_doc[] =
    "    csv_reader = reader(iterable [, dialect='excel']\n"
    "                        [optional keyword args])\n"
    "    for row in csv_reader:\n"
    "        process(row)\n"
    "\n"
    "The \"iterable\" argument can be any object that returns a line\n"
    "of input for each iteration, such as a file object or a list.  The\n"
    "optional \"dialect\" parameter is discussed below.  The function\n"
    "also accepts optional keyword arguments which override settings\n"
    "provided by the dialect.\n"
    "\n"
    "The returned object is an iterator.  Each iteration returns a row\n"
    "of the CSV file (which can span multiple input lines):\n";

const char writer_doc[] =
    "    csv_writer = csv.writer(fileobj [, dialect='excel']\n"
    "                            [optional keyword args])\n"
    "    for row in sequence:\n"
    "        csv_writer.writerow(row)\n"
    "\n"
    "    [or]\n"
    "\n"
    "    csv_writer = csv.writer(fileobj [, dialect='excel']\n"
    "                            [optional keyword args])\n"
    "    csv_writer.writerows(rows)\n"
    "\n"
    "The \"fileobj\" argument can be any object that supports the file API.\n";

UmMethodDef csv_methods[] = {
    {"reader", UmCFunction_CAST(csv_reader), METH_VARARGS | METH_KEYWORDS, reader_doc},
    {"writer", UmCFunction_CAST(csv_writer), METH_VARARGS | METH_KEYWORDS, writer_doc},
    {"list_dialects", csv_list_dialects, METH_NOARGS,
     "Return a list of all know dialect names.\n    names = csv.list_dialects()"},
    {"register_dialect", csv_register_dialect, METH_VARARGS,
     "Create a mapping from a string name to a dialect class.\n"
     "    dialect = csv.register_dialect(name, dialect)"},
    {"unregister_dialect", csv_unregister_dialect, METH_O,
     "Delete the name/dialect mapping associated with a string name.\n"
     "    csv.unregister_dialect(name)"},
    {"get_dialect", csv_get_dialect, METH_O,
     "Return the dialect instance associated with name.\n"
     "    dialect = csv.get_dialect(name)"},
    {nullptr, nullptr, 0, nullptr},
};

const char csv_doc[] =
    "CSV parsing and writing.\n"
    "\n"
    "This module provides classes that assist in the reading and writing\n"
    "of Comma Separated Value (CSV) files, and implements the interface\n"
    "described by PEP 305.  Although many CSV files are simple to parse,\n"
    "the format is not formally defined by a stable specification and\n"
    "is subtle enough that parsing lines of a CSV file with something\n"
    "like line.split(\",\") is bound to fail.  The module supports three\n"
    "basic APIs: reading, writing, and registration of dialects.\n"
    "\n"
    "DIALECT REGISTRATION:\n"
    "\n"
    "Readers and writers support a dialect argument, which is a convenient\n"
    "handle on a group of settings.  When the dialect argument is a string,\n"
    "it identifies one of the dialects previously registered with the module.\n"
    "If it is a class or instance, the attributes of the argument are used as\n"
    "the settings for the reader or writer.\n"
    "\n"
    "The dialect settings are delimiter, quotechar, escapechar, doublequote,\n"
    "skipinitialspace, lineterminator, quoting and strict.\n";

// In the order of the module's set-up: the version, the registry, the
// quoting styles, the Dialect type, the Error class.
constexpr UmStringConstant csv_strings[] = {{"__version__", "1.0"}};
constexpr UmIntConstant csv_quoting[] = {
    {"QUOTE_MINIMAL", QUOTE_MINIMAL},
    {"QUOTE_ALL", QUOTE_ALL},
    {"QUOTE_NONNUMERIC", QUOTE_NONNUMERIC},
    {"QUOTE_NONE", QUOTE_NONE},
};
// No names are given here: finish_csv adds Dialect itself, and the reader and writer types are
// reached through the reader and writer functions.
const UmModuleType csv_types[] = {
    {nullptr, &Dialect_Type},
    {nullptr, &Reader_Type},
    {nullptr, &Writer_Type},
};

int finish_csv(UmObject *m) {
    if (dialects == nullptr && (dialects = UmDict_New()) == nullptr)
        return -1;
    // Adding an object to the module uses up a reference when it succeeds. The extra one keeps the
    // global valid even if a script deletes the module attribute, and is taken back on failure.
    // _dialects is the registry itself, so changes a script makes to it take effect.
    Um_INCREF(dialects);
    if (UmModule_AddObject(m, "_dialects", dialects) < 0) {
        Um_DECREF(dialects);
        return -1;
    }
    if (_UmModule_AddIntConstants(m, csv_quoting) < 0)
        return -1;
    Um_INCREF(&Dialect_Type);
    if (UmModule_AddObject(m, "Dialect", reinterpret_cast<UmObject *>(&Dialect_Type)) < 0) {
        Um_DECREF(&Dialect_Type);
        return -1;
    }
    // Created once and then kept, so that handlers which caught the class from an earlier set-up
    // still match.
    if (Error == nullptr && (Error = UmErr_NewException("_csv.Error", nullptr, nullptr)) == nullptr)
        return -1;
    Um_INCREF(Error);
    return UmModule_AddObject(m, "Error", Error);
}

const UmModuleSpec csv_module = {
    .name = "_csv",
    .doc = csv_doc,
    .methods = csv_methods,
    .types = csv_types,
    .string_constants = csv_strings,
    .init = finish_csv,
};

}  // namespace

extern "C" void init_csv(void) { _UmModule_FromSpec(csv_module); }
