// The exceptions module: the standard exception classes, built at start-up
// from a static table as classic classes, with the few methods that give
// them their argument handling and their messages.
#define UM_SOURCE_FILE "runtime/exceptions"
#include "Umbrix.h"
#include "umref.hpp"

// Start-up runs _UmExc_Init, which makes Exception by hand, then walks the class table in order,
// filling one UmExc_ global per row and entering the class in two module dictionaries. The methods
// are C functions stored in the class dictionaries as unbound methods, so the instance reaches
// them as an argument. The __init__ functions store the call's arguments as attributes, and the
// __str__ functions read those attributes back when the message is wanted, so a later change to an
// attribute shows in the text. C code makes and reads the Unicode errors through the
// UmUnicode*Error_ functions. _UmExc_Fini empties and releases the classes, so the globals are
// usable only between the two calls.
static const char module_doc[] =
    "Standard exception class hierarchy.\n"
    "\n"
    "Exceptions are class instances.  The classes below are created when the\n"
    "interpreter starts and are inserted both into the exceptions module and\n"
    "into the __builtin__ module, so no import is needed to use them.\n"
    "User-defined exceptions should derive from Exception.\n"
    "\n"
    "Exception\n"
    " |\n"
    " +-- SystemExit\n"
    " +-- StopIteration\n"
    " +-- StandardError\n"
    " |    |\n"
    " |    +-- KeyboardInterrupt\n"
    " |    +-- ImportError\n"
    " |    +-- EnvironmentError\n"
    " |    |    |\n"
    " |    |    +-- IOError\n"
    " |    |    +-- OSError\n"
    " |    |\n"
    " |    +-- EOFError\n"
    " |    +-- RuntimeError\n"
    " |    |    |\n"
    " |    |    +-- NotImplementedError\n"
    " |    |\n"
    " |    +-- NameError\n"
    " |    |    |\n"
    " |    |    +-- UnboundLocalError\n"
    " |    |\n"
    " |    +-- AttributeError\n"
    " |    +-- SyntaxError\n"
    " |    |    |\n"
    " |    |    +-- IndentationError\n"
    " |    |         |\n"
    " |    |         +-- TabError\n"
    " |    |\n"
    " |    +-- TypeError\n"
    " |    +-- AssertionError\n"
    " |    +-- LookupError\n"
    " |    |    |\n"
    " |    |    +-- IndexError\n"
    " |    |    +-- KeyError\n"
    " |    |\n"
    " |    +-- ArithmeticError\n"
    " |    |    |\n"
    " |    |    +-- OverflowError\n"
    " |    |    +-- ZeroDivisionError\n"
    " |    |    +-- FloatingPointError\n"
    " |    |\n"
    " |    +-- ValueError\n"
    " |    |    |\n"
    " |    |    +-- UnicodeError\n"
    " |    |         |\n"
    " |    |         +-- UnicodeEncodeError\n"
    " |    |         +-- UnicodeDecodeError\n"
    " |    |         +-- UnicodeTranslateError\n"
    " |    |\n"
    " |    +-- ReferenceError\n"
    " |    +-- SystemError\n"
    " |    +-- MemoryError\n"
    " |\n"
    " +---Warning\n"
    "      |\n"
    "      +-- UserWarning\n"
    "      +-- DeprecationWarning\n"
    "      +-- PendingDeprecationWarning\n"
    "      +-- SyntaxWarning\n"
    "      +-- OverflowWarning\n"
    "      +-- RuntimeWarning\n"
    "      +-- FutureWarning\n";

// Each class global is null until _UmExc_Init reaches its row in the table, and null again after
// _UmExc_Fini. It owns one reference to its class, the one returned when the class was created.
// Code that runs during start-up can therefore meet a null here, as get_self allows for.
UmObject *UmExc_Exception;
UmObject *UmExc_StopIteration;
UmObject *UmExc_StandardError;
UmObject *UmExc_TypeError;
UmObject *UmExc_SystemExit;
UmObject *UmExc_KeyboardInterrupt;
UmObject *UmExc_ImportError;
UmObject *UmExc_EnvironmentError;
UmObject *UmExc_IOError;
UmObject *UmExc_OSError;
UmObject *UmExc_EOFError;
UmObject *UmExc_RuntimeError;
UmObject *UmExc_NotImplementedError;
UmObject *UmExc_NameError;
UmObject *UmExc_UnboundLocalError;
UmObject *UmExc_AttributeError;
UmObject *UmExc_SyntaxError;
UmObject *UmExc_IndentationError;
UmObject *UmExc_TabError;
UmObject *UmExc_AssertionError;
UmObject *UmExc_LookupError;
UmObject *UmExc_IndexError;
UmObject *UmExc_KeyError;
UmObject *UmExc_ArithmeticError;
UmObject *UmExc_OverflowError;
UmObject *UmExc_ZeroDivisionError;
UmObject *UmExc_FloatingPointError;
UmObject *UmExc_ValueError;
UmObject *UmExc_UnicodeError;
UmObject *UmExc_UnicodeEncodeError;
UmObject *UmExc_UnicodeDecodeError;
UmObject *UmExc_UnicodeTranslateError;
UmObject *UmExc_ReferenceError;
UmObject *UmExc_SystemError;
UmObject *UmExc_MemoryError;
UmObject *UmExc_Warning;
UmObject *UmExc_UserWarning;
UmObject *UmExc_DeprecationWarning;
UmObject *UmExc_PendingDeprecationWarning;
UmObject *UmExc_SyntaxWarning;
UmObject *UmExc_OverflowWarning;
UmObject *UmExc_RuntimeWarning;
UmObject *UmExc_FutureWarning;

// An instance made at the end of start-up, so that one already exists when there is no memory left
// to build it. The global owns the reference until _UmExc_Fini clears it.
UmObject *UmExc_MemoryErrorInst;

// ---------------------------------------------------------------------------
// Helpers shared by the methods.

// The instance of a variable-argument method is item 0 of its argument
// tuple. Borrowed, or null with TypeError (no error at all before the
// TypeError class exists, very early in start-up).
static UmObject *get_self(UmObject *args) {
    // The functions are registered without a self of their own, so a call through the class with
    // no instance arrives here as an empty tuple.
    if (args == nullptr || !UmTuple_Check(args) || UmTuple_GET_SIZE(args) < 1) {
        if (UmExc_TypeError != nullptr)
            UmErr_SetString(UmExc_TypeError,
                            "unbound method must be called with instance as first argument");
        return nullptr;
    }
    return UmTuple_GET_ITEM(args, 0);
}

// The call's own arguments: items 1 to the end. New reference or null.
static UmObject *rest_of_args(UmObject *args) {
    // For (self, a, b) this gives (a, b), and for (self,) an empty tuple. Callers run get_self
    // first, which guarantees that item 0 exists.
    return UmTuple_GetSlice(args, 1, UmTuple_GET_SIZE(args));
}

// Stores attribute `name` on the instance; 0 or -1.
static int set_attr(UmObject *self, const char *name, UmObject *value) {
    return UmObject_SetAttrString(self, name, value);
}

// The start of most __init__ methods: *self (borrowed) from the first
// argument, and the others stored as self.args and returned (a new
// reference). Null with the error set.
static UmObject *init_args(UmObject *args, UmObject **self) {
    *self = get_self(args);
    // Checked before slicing, because the slice from item 1 assumes a tuple with at least one
    // item.
    if (*self == nullptr)
        return nullptr;
    UmRef rest(rest_of_args(args));
    if (!rest || set_attr(*self, "args", rest.get()) < 0)
        return nullptr;
    // The caller holds this tuple while it works on items borrowed from it. That matters because
    // self.args may be replaced meanwhile, as EnvironmentError__init__ does.
    return rest.release();
}

// ---------------------------------------------------------------------------
// Exception

static UmObject *Exception__init__(UmObject *, UmObject *args) {
    UmObject *self;
    // init_args has already stored self.args. The returned tuple is needed here only to tell
    // success from failure, and is dropped on return.
    UmRef rest(init_args(args, &self));
    if (!rest)
        return nullptr;
    Um_RETURN_NONE;
}

// str(args[0]) for one argument, "" for none, str(args) otherwise.
static UmObject *exception_str_of(UmObject *self) {
    UmRef args(UmObject_GetAttrString(self, "args"));
    if (!args)
        return nullptr;
    // self.args can be assigned any object after construction, so its length is asked for rather
    // than assumed. An object without a length, such as an int, makes the call fail; that error is
    // cleared and the object's own string becomes the message.
    int n = UmObject_Size(args.get());
    if (n < 0) {
        UmErr_Clear();
        return UmObject_Str(args.get());
    }
    if (n == 0)
        return UmString_FromString("");
    // With one argument the item's string is used, not the tuple's, so Exception("boom") reads
    // boom without parentheses or quotes. Two or more arguments show as the whole tuple.
    if (n == 1) {
        UmRef item(UmSequence_GetItem(args.get(), 0));
        if (!item)
            return nullptr;
        return UmObject_Str(item.get());
    }
    return UmObject_Str(args.get());
}

// The format accepts exactly one argument, the instance, which stays borrowed from args. The text
// after the colon is the function name used in argument errors.
static UmObject *Exception__str__(UmObject *, UmObject *args) {
    UmObject *self;
    if (!UmArg_ParseTuple(args, "O:__str__", &self))
        return nullptr;
    return exception_str_of(self);
}

// Indexing an exception indexes its args, so e[0] is the first argument. The index object is
// passed on untouched, so what it may be and which error a bad one raises depend on the object
// held in args.
static UmObject *Exception__getitem__(UmObject *, UmObject *args) {
    UmObject *self, *index;
    if (!UmArg_ParseTuple(args, "OO:__getitem__", &self, &index))
        return nullptr;
    UmRef items(UmObject_GetAttrString(self, "args"));
    if (!items)
        return nullptr;
    return UmObject_GetItem(items.get(), index);
}

// These are METH_VARARGS functions, so each gets the instance as item 0 of its tuple. Classes
// whose table row has no methods inherit these three unless a nearer base overrides them. The
// entry with a null name ends the loop in add_class_methods.
static UmMethodDef Exception_methods[] = {
    {"__getitem__", UmCFunction_CAST(Exception__getitem__), METH_VARARGS, nullptr},
    {"__str__", UmCFunction_CAST(Exception__str__), METH_VARARGS, nullptr},
    {"__init__", UmCFunction_CAST(Exception__init__), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// SystemExit

static UmObject *SystemExit__init__(UmObject *, UmObject *args) {
    UmObject *self;
    UmRef rest(init_args(args, &self));
    if (!rest)
        return nullptr;
    // code is None without arguments, the argument itself for one, the
    // whole tuple for more.
    UmObject *code;
    // SystemExit() gives code None, SystemExit(3) gives 3, and SystemExit(1, 2) gives (1, 2), the
    // same tuple object that self.args holds.
    switch (UmTuple_GET_SIZE(rest.get())) {
    case 0:
        code = Um_None;
        break;
    case 1:
        code = UmTuple_GET_ITEM(rest.get(), 0);
        break;
    default:
        code = rest.get();
        break;
    }
    // In each case code is borrowed, in two of them from rest, so rest has to stay alive until the
    // attribute is stored.
    if (set_attr(self, "code", code) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

// Only __init__ is special here; the message and the indexing come from Exception.
static UmMethodDef SystemExit_methods[] = {
    {"__init__", UmCFunction_CAST(SystemExit__init__), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// EnvironmentError

static UmObject *EnvironmentError__init__(UmObject *, UmObject *args) {
    UmObject *self;
    UmRef rest(init_args(args, &self));
    if (!rest)
        return nullptr;
    // The three attributes get a value first, whatever the number of arguments, because __str__
    // reads them all and fails if one is missing.
    if (set_attr(self, "errno", Um_None) < 0 || set_attr(self, "strerror", Um_None) < 0 ||
        set_attr(self, "filename", Um_None) < 0)
        return nullptr;

    // This keeps pointing at the full argument tuple, which rest holds. The two-argument case
    // below still reads items 0 and 1 from it after self.args has been replaced by the shorter
    // pair.
    UmObject *a = rest.get();
    // With (2, "No such file", "x.txt"), filename becomes "x.txt", args shrinks to (2, "No such
    // file"), and the next case sets errno to 2 and strerror to the text. With two arguments
    // filename stays None.
    switch (UmTuple_GET_SIZE(a)) {
    case 3: {
        // (errno, strerror, filename): args keeps only the first two, so that
        // code unpacking args into two names still works.
        if (set_attr(self, "filename", UmTuple_GET_ITEM(a, 2)) < 0)
            return nullptr;
        UmRef pair(UmTuple_GetSlice(a, 0, 2));
        if (!pair || set_attr(self, "args", pair.get()) < 0)
            return nullptr;
    }
        // Three arguments still need errno and strerror set, which the next case does in the same
        // way for both counts.
        [[fallthrough]];
    case 2:
        if (set_attr(self, "errno", UmTuple_GET_ITEM(a, 0)) < 0 ||
            set_attr(self, "strerror", UmTuple_GET_ITEM(a, 1)) < 0)
            return nullptr;
        break;
    // Zero, one, or more than three arguments are not interpreted. The attributes stay None, and
    // __str__ falls back to the general message made from args.
    default:
        break;
    }
    Um_RETURN_NONE;
}

// Chooses among three forms: with a file name, with errno and strerror only, or the general
// message of Exception. The choice rests on the current attributes, not on how many arguments the
// constructor received.
static UmObject *EnvironmentError__str__(UmObject *, UmObject *args) {
    UmObject *self;
    if (!UmArg_ParseTuple(args, "O:__str__", &self))
        return nullptr;
    UmRef filename(UmObject_GetAttrString(self, "filename"));
    if (!filename)
        return nullptr;
    UmRef serrno(UmObject_GetAttrString(self, "errno"));
    if (!serrno)
        return nullptr;
    UmRef strerror(UmObject_GetAttrString(self, "strerror"));
    if (!strerror)
        return nullptr;

    // Any filename other than None selects this form, even if errno or strerror is still None;
    // those then print as None. For example, errno 2, strerror "No such file" and filename "x.txt"
    // give [Errno 2] No such file: 'x.txt'.
    if (filename.get() != Um_None) {
        UmRef fmt(UmString_FromString("[Errno %s] %s: %s"));
        UmRef tuple(UmTuple_New(3));
        if (!fmt || !tuple)
            return nullptr;
        // The repr puts quotes around the name, which keeps blanks or odd characters in it
        // visible. It is made before anything moves into the tuple, so a failure here leaves the
        // three references with their holders.
        UmObject *r = UmObject_Repr(filename.get());
        if (r == nullptr)
            return nullptr;
        // UmTuple_SET_ITEM takes over the reference it is given, hence release() rather than
        // get(); with get() the object would be released twice.
        UmTuple_SET_ITEM(tuple.get(), 0, serrno.release());
        UmTuple_SET_ITEM(tuple.get(), 1, strerror.release());
        UmTuple_SET_ITEM(tuple.get(), 2, r);
        return UmString_Format(fmt.get(), tuple.get());
    }
    // Without a file name, both values must be true for the short form. An errno of 0 or None, or
    // an empty strerror, leads to the general message instead.
    int t1 = UmObject_IsTrue(serrno.get());
    if (t1 < 0)
        return nullptr;
    // strerror is tested only if errno was true. Otherwise 0 stands for false, which also keeps
    // the error check below from seeing a stale result.
    int t2 = t1 ? UmObject_IsTrue(strerror.get()) : 0;
    if (t2 < 0)
        return nullptr;
    if (t1 && t2) {
        UmRef fmt(UmString_FromString("[Errno %s] %s"));
        UmRef tuple(UmTuple_New(2));
        if (!fmt || !tuple)
            return nullptr;
        UmTuple_SET_ITEM(tuple.get(), 0, serrno.release());
        UmTuple_SET_ITEM(tuple.get(), 1, strerror.release());
        return UmString_Format(fmt.get(), tuple.get());
    }
    // Reached for instance by IOError("boom"), whose errno is None: the message is then just boom.
    return exception_str_of(self);
}

// IOError and OSError have no methods in the table, so they use these two through inheritance.
static UmMethodDef EnvironmentError_methods[] = {
    {"__init__", UmCFunction_CAST(EnvironmentError__init__), METH_VARARGS, nullptr},
    {"__str__", UmCFunction_CAST(EnvironmentError__str__), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// SyntaxError

// Class attributes: the location fields read None until an instance sets
// them.
static int SyntaxError__classinit__(UmObject *klass) {
    // Set on the class, so an instance built without a location still finds these names when
    // __str__ looks them up, and IndentationError and TabError inherit them. SyntaxError__init__
    // sets the first four on the instance but not print_file_and_line.
    static const char *const none_fields[] = {"filename", "lineno", "offset", "text",
                                              "print_file_and_line"};
    UmRef empty(UmString_FromString(""));
    if (!empty || UmObject_SetAttrString(klass, "msg", empty.get()) < 0)
        return -1;
    for (const char *name : none_fields)
        if (UmObject_SetAttrString(klass, name, Um_None) < 0)
            return -1;
    return 0;
}

// Takes a message, optionally followed by one location sequence. SyntaxError("bad", ("m.um", 3, 7,
// "x = (")) sets msg to "bad", lineno to 3 and offset to 7, while args keeps both arguments as
// passed.
static UmObject *SyntaxError__init__(UmObject *, UmObject *args) {
    UmObject *self;
    UmRef rest(init_args(args, &self));
    if (!rest)
        return nullptr;
    int n = UmTuple_GET_SIZE(rest.get());
    if (n >= 1 && set_attr(self, "msg", UmTuple_GET_ITEM(rest.get(), 0)) < 0)
        return nullptr;
    // Only a count of exactly two is read as message and location. With three or more arguments
    // msg is still set, but the location fields keep the class's None.
    if (n == 2) {
        // The second argument is (filename, lineno, offset, text).
        static const char *const fields[] = {"filename", "lineno", "offset", "text"};
        UmObject *info = UmTuple_GET_ITEM(rest.get(), 1);
        for (int i = 0; i < 4; i++) {
            // Any sequence will do, not just a tuple. One with fewer than four items makes
            // __init__ fail with the sequence's error, after args, msg and the earlier fields have
            // been stored; items past the fourth are ignored.
            UmRef item(UmSequence_GetItem(info, i));
            if (!item || set_attr(self, fields[i], item.get()) < 0)
                return nullptr;
        }
    }
    Um_RETURN_NONE;
}

// The part of a path after its last directory separator.
static const char *bare_filename(const char *path) {
    // With '/' as separator, "/lib/mod.um" gives "mod.um", and a path without one is returned
    // whole. The result points into path, so it is valid only as long as the string passed in.
    const char *sep = strrchr(path, UM_SEP);
    return sep != nullptr ? sep + 1 : path;
}

// Adds the file name and line to msg when they are usable. Trouble while adding them is not
// reported: the function then returns the plain message, since a shorter text is better than
// losing the original error. Only a failure to get msg or its string goes back to the caller.
static UmObject *SyntaxError__str__(UmObject *, UmObject *args) {
    UmObject *self;
    if (!UmArg_ParseTuple(args, "O:__str__", &self))
        return nullptr;
    UmRef msg(UmObject_GetAttrString(self, "msg"));
    if (!msg)
        return nullptr;
    UmRef str(UmObject_Str(msg.get()));
    // One exit serves two cases: a null str returns null with the error already set, and a result
    // that is not a str is passed on as it is, since the size and text macros below need a real
    // str.
    if (!str || !UmString_Check(str.get()))
        return str.release();

    // The location is optional, so a failed lookup is cleared and treated as absent. Leaving the
    // error set would make the successful return below look like a failure.
    UmRef filename(UmObject_GetAttrString(self, "filename"));
    if (!filename)
        UmErr_Clear();
    UmRef lineno(UmObject_GetAttrString(self, "lineno"));
    if (!lineno)
        UmErr_Clear();
    // The attributes can hold anything, None included. Only a str file name and an int line number
    // take part in the message.
    bool have_filename = filename && UmString_Check(filename.get());
    bool have_lineno = lineno && UmInt_Check(lineno.get());
    if (!have_filename && !have_lineno)
        return str.release();

    size_t len = (size_t)UmString_GET_SIZE(str.get()) + 64;
    if (have_filename) {
        // Counts the full path although only its last part is printed, so the estimate can be too
        // large but not too small.
        size_t flen = (size_t)UmString_GET_SIZE(filename.get());
        if (flen > (size_t)INT_MAX - len)
            return str.release();
        len += flen;
    }
    // A text too long for an int length gets no location; the message is returned alone.
    if (len > (size_t)INT_MAX)
        return str.release();
    char *buffer = (char *)UmMem_Malloc(len);
    if (buffer == nullptr)
        return str.release();

    const char *s = UmString_AS_STRING(str.get());
    if (have_filename && have_lineno)
        UmOS_snprintf(buffer, len, "%s (%s, line %ld)", s,
                      bare_filename(UmString_AS_STRING(filename.get())),
                      UmInt_AsLong(lineno.get()));
    else if (have_filename)
        UmOS_snprintf(buffer, len, "%s (%s)", s,
                      bare_filename(UmString_AS_STRING(filename.get())));
    else
        UmOS_snprintf(buffer, len, "%s (line %ld)", s, UmInt_AsLong(lineno.get()));

    // The buffer is freed right after this call, so the new string has to hold its own characters.
    UmObject *result = UmString_FromString(buffer);
    UmMem_Free(buffer);
    // The plain message is returned instead, and the error is cleared because a non-null result
    // must not come with an error set.
    if (result == nullptr) {
        UmErr_Clear();
        return str.release();
    }
    return result;
}

// IndentationError and TabError have no rows of methods and so share both of these.
static UmMethodDef SyntaxError_methods[] = {
    {"__init__", UmCFunction_CAST(SyntaxError__init__), METH_VARARGS, nullptr},
    {"__str__", UmCFunction_CAST(SyntaxError__str__), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// KeyError: a lone key shows as its repr, so that a missing empty-string key
// still shows as two quotes.

static UmObject *KeyError__str__(UmObject *, UmObject *args) {
    UmObject *self;
    if (!UmArg_ParseTuple(args, "O:__str__", &self))
        return nullptr;
    UmRef items(UmObject_GetAttrString(self, "args"));
    if (!items)
        return nullptr;
    // KeyError("a b") shows as 'a b' with the quotes. The tuple check comes first because args may
    // have been reassigned, and the size macro is valid only for a tuple. Any other count or type
    // gets the general message.
    if (UmTuple_Check(items.get()) && UmTuple_GET_SIZE(items.get()) == 1)
        return UmObject_Repr(UmTuple_GET_ITEM(items.get(), 0));
    return exception_str_of(self);
}

// Only the message differs from Exception; __init__ is inherited, and it is what fills the args
// read above.
static UmMethodDef KeyError_methods[] = {
    {"__str__", UmCFunction_CAST(KeyError__str__), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// The Unicode errors: accessors shared with the codecs.

// Attribute `name` of exc, which must be of the given type; new reference
// or null with TypeError "<name> attribute must be <what>".
static UmObject *get_typed_attr(UmObject *exc, const char *name, UmTypeObject *type,
                                const char *what) {
    // These accessors are also reached from C code through the public functions below, so a null
    // exception is reported as an internal error instead of being dereferenced.
    if (exc == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    UmObject *v = UmObject_GetAttrString(exc, name);
    if (v == nullptr)
        return nullptr;
    // Attributes can be reassigned after construction, so the type is checked at each read.
    // Callers rely on it: they apply unchecked macros such as UmString_AS_STRING and UmInt_AS_LONG
    // to the result.
    if (!UmObject_TypeCheck(v, type)) {
        UmErr_Format(UmExc_TypeError, "%.200s attribute must be %s", name, what);
        // The lookup returned a new reference, which is given up here because the caller gets
        // null.
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

// Serves encoding and reason, and also the object of a decode error, which is a byte string.
static UmObject *get_string(UmObject *exc, const char *name) {
    return get_typed_attr(exc, name, &UmString_Type, "str");
}

static UmObject *get_unicode(UmObject *exc, const char *name) {
    return get_typed_attr(exc, name, &UmUnicode_Type, "unicode");
}

// Returns 0 with *out set, or -1 with the error set and *out left alone.
static int get_int(UmObject *exc, const char *name, int *out) {
    UmObject *v = get_typed_attr(exc, name, &UmInt_Type, "int");
    if (v == nullptr)
        return -1;
    // The value is read before the reference is dropped, since that may free the object.
    long value = UmInt_AS_LONG(v);
    Um_DECREF(v);
    *out = (int)value;
    return 0;
}

// Stores the number as given, without comparing it with the object's length. Out-of-range values
// are accepted here and corrected when get_start or get_end reads them.
static int set_int(UmObject *exc, const char *name, int value) {
    if (exc == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    UmRef v(UmInt_FromLong(value));
    if (!v)
        return -1;
    return UmObject_SetAttrString(exc, name, v.get());
}

// Both pointers are checked before the string is built from value. The attribute gets a new str
// object, so the caller keeps ownership of its characters.
static int set_string(UmObject *exc, const char *name, const char *value) {
    if (exc == nullptr || value == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    UmRef v(UmString_FromString(value));
    if (!v)
        return -1;
    return UmObject_SetAttrString(exc, name, v.get());
}

// Length of the "object" attribute: unicode (encode, translate) or str
// (decode); -1 with the accessor's error.
static int object_length(UmObject *exc, bool bytes) {
    // The typed accessor must match the size macro used below: a str for bytes, a unicode object
    // otherwise. Its type check is what makes the macro usable on an attribute that may have been
    // replaced.
    UmObject *obj = bytes ? get_string(exc, "object") : get_unicode(exc, "object");
    if (obj == nullptr)
        return -1;
    int size = bytes ? UmString_GET_SIZE(obj) : UmUnicode_GET_SIZE(obj);
    Um_DECREF(obj);
    return size;
}

// start is clamped into the object; for an empty object there is no valid
// position and both start and end report 0, an empty range, so that no
// consumer indexes outside the object.
static int get_start(UmObject *exc, int *start, bool bytes) {
    // Returns the position through *start, which is written only on success. For an object of
    // length 3, a stored 5 reads as 2 and a stored -4 as 0. The attribute itself is not changed.
    int value;
    if (get_int(exc, "start", &value) < 0)
        return -1;
    int size = object_length(exc, bytes);
    if (size < 0)
        return -1;
    // The upper limit comes first. For length 0 it turns a 0 into -1, which the lower limit then
    // brings back to 0; in the opposite order the result would be -1.
    if (value >= size)
        value = size - 1;
    if (value < 0)
        value = 0;
    *start = value;
    return 0;
}

// The end is exclusive, so its range is 1 to the length, where start has 0 to the length minus 1.
// For length 3, a stored 0 reads as 1 and a stored 10 as 3.
static int get_end(UmObject *exc, int *end, bool bytes) {
    int value;
    if (get_int(exc, "end", &value) < 0)
        return -1;
    int size = object_length(exc, bytes);
    if (size < 0)
        return -1;
    // Here the lower limit comes first, the reverse of get_start: for an empty object the value is
    // raised to 1 and then cut to 0. Swapping the two tests would report an end of 1 in an object
    // with no items.
    if (value < 1)
        value = 1;
    if (value > size)
        value = size;
    *end = value;
    return 0;
}

// The functions from here on are thin entry points for each class. The getters of objects return a
// new reference, or null with the error set. There is no translate version of this one, since a
// translate error has no encoding attribute.
UmObject *UmUnicodeEncodeError_GetEncoding(UmObject *exc) { return get_string(exc, "encoding"); }
UmObject *UmUnicodeDecodeError_GetEncoding(UmObject *exc) { return get_string(exc, "encoding"); }

// Encode and translate errors hold the unicode text being converted, while decode errors hold the
// byte string; the accessor differs accordingly.
UmObject *UmUnicodeEncodeError_GetObject(UmObject *exc) { return get_unicode(exc, "object"); }
UmObject *UmUnicodeDecodeError_GetObject(UmObject *exc) { return get_string(exc, "object"); }
UmObject *UmUnicodeTranslateError_GetObject(UmObject *exc) { return get_unicode(exc, "object"); }

// The flag says whether the object is a byte string, which decides how its length is measured for
// clamping. Passing the wrong one would end in a TypeError from the object's type check.
int UmUnicodeEncodeError_GetStart(UmObject *exc, int *start) { return get_start(exc, start, false); }
int UmUnicodeDecodeError_GetStart(UmObject *exc, int *start) { return get_start(exc, start, true); }
int UmUnicodeTranslateError_GetStart(UmObject *exc, int *start) {
    return get_start(exc, start, false);
}

// A codec may store a start outside the object; it is clamped when read, so reading back can give
// a different number from the one set.
int UmUnicodeEncodeError_SetStart(UmObject *exc, int start) { return set_int(exc, "start", start); }
int UmUnicodeDecodeError_SetStart(UmObject *exc, int start) { return set_int(exc, "start", start); }
int UmUnicodeTranslateError_SetStart(UmObject *exc, int start) {
    return set_int(exc, "start", start);
}

// As with start, the flag has to match the class: true for decode, false for the other two.
int UmUnicodeEncodeError_GetEnd(UmObject *exc, int *end) { return get_end(exc, end, false); }
int UmUnicodeDecodeError_GetEnd(UmObject *exc, int *end) { return get_end(exc, end, true); }
int UmUnicodeTranslateError_GetEnd(UmObject *exc, int *end) { return get_end(exc, end, false); }

int UmUnicodeEncodeError_SetEnd(UmObject *exc, int end) { return set_int(exc, "end", end); }
int UmUnicodeDecodeError_SetEnd(UmObject *exc, int end) { return set_int(exc, "end", end); }
int UmUnicodeTranslateError_SetEnd(UmObject *exc, int end) { return set_int(exc, "end", end); }

UmObject *UmUnicodeEncodeError_GetReason(UmObject *exc) { return get_string(exc, "reason"); }
UmObject *UmUnicodeDecodeError_GetReason(UmObject *exc) { return get_string(exc, "reason"); }
UmObject *UmUnicodeTranslateError_GetReason(UmObject *exc) { return get_string(exc, "reason"); }

// The reason is a null-terminated C string and must not be null; set_string rejects a null as an
// internal error.
int UmUnicodeEncodeError_SetReason(UmObject *exc, const char *reason) {
    return set_string(exc, "reason", reason);
}
int UmUnicodeDecodeError_SetReason(UmObject *exc, const char *reason) {
    return set_string(exc, "reason", reason);
}
int UmUnicodeTranslateError_SetReason(UmObject *exc, const char *reason) {
    return set_string(exc, "reason", reason);
}

// Calls the class as a script would, so the arguments go through UnicodeEncodeError__init__ and
// its type checks. The format passes object with an explicit length, so the text may contain zero
// units. Returns a new reference or null, and needs the class to exist, hence only after
// _UmExc_Init.
UmObject *UmUnicodeEncodeError_Create(const char *encoding, const unsigned short *object,
                                      int length, int start, int end, const char *reason) {
    return UmObject_CallFunction(UmExc_UnicodeEncodeError, "su#iis", encoding, object, length,
                                 start, end, reason);
}

// The same path with a byte string: the second item is given with its length, so zero bytes in the
// data do not end it early.
UmObject *UmUnicodeDecodeError_Create(const char *encoding, const char *object, int length,
                                      int start, int end, const char *reason) {
    return UmObject_CallFunction(UmExc_UnicodeDecodeError, "ss#iis", encoding, object, length,
                                 start, end, reason);
}

// One argument fewer than the other two, because UnicodeTranslateError__init__ expects no
// encoding.
UmObject *UmUnicodeTranslateError_Create(const unsigned short *object, int length, int start,
                                         int end, const char *reason) {
    return UmObject_CallFunction(UmExc_UnicodeTranslateError, "u#iis", object, length, start,
                                 end, reason);
}

// ---------------------------------------------------------------------------
// The Unicode errors' methods.

// Sets args and the named attributes from a parsed argument list.
static UmObject *unicode_error_init(UmObject *args, const char *format, UmTypeObject *objtype,
                                    bool with_encoding) {
    // init_args is not used here because it would store args at once. This function parses first,
    // so a call with wrong types or a wrong count fails without having touched the instance.
    UmObject *self = get_self(args);
    if (self == nullptr)
        return nullptr;
    UmRef rest(rest_of_args(args));
    if (!rest)
        return nullptr;
    // The parsed pointers are borrowed from rest, which keeps the objects alive until they are
    // stored.
    UmObject *encoding = nullptr, *object, *start, *end, *reason;
    // Each O! in the format takes two arguments here, the required type and then the address for
    // the object. format and with_encoding must therefore agree: five groups with an encoding,
    // four without. A mismatch would make the parser read arguments that were not passed.
    int ok = with_encoding
                 ? UmArg_ParseTuple(rest.get(), format, &UmString_Type, &encoding, objtype,
                                    &object, &UmInt_Type, &start, &UmInt_Type, &end,
                                    &UmString_Type, &reason)
                 : UmArg_ParseTuple(rest.get(), format, objtype, &object, &UmInt_Type, &start,
                                    &UmInt_Type, &end, &UmString_Type, &reason);
    if (!ok)
        return nullptr;
    if (set_attr(self, "args", rest.get()) < 0)
        return nullptr;
    if (with_encoding && set_attr(self, "encoding", encoding) < 0)
        return nullptr;
    // start and end are stored as the int objects received, without a range check; the getters do
    // the clamping.
    if (set_attr(self, "object", object) < 0 || set_attr(self, "start", start) < 0 ||
        set_attr(self, "end", end) < 0 || set_attr(self, "reason", reason) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

// The order is encoding, object, start, end, reason, for example ("ascii", u"\xe9", 0, 1, "ordinal
// not in range"). The object must be unicode, where the decode version asks for str.
static UmObject *UnicodeEncodeError__init__(UmObject *, UmObject *args) {
    return unicode_error_init(args, "O!O!O!O!O!", &UmUnicode_Type, true);
}

static UmObject *UnicodeDecodeError__init__(UmObject *, UmObject *args) {
    return unicode_error_init(args, "O!O!O!O!O!", &UmString_Type, true);
}

static UmObject *UnicodeTranslateError__init__(UmObject *, UmObject *args) {
    return unicode_error_init(args, "O!O!O!O!", &UmUnicode_Type, false);
}

// The message of an encode error, or of a translate error, which names no
// encoding.
static UmObject *unicode_units_str(UmObject *self, bool translate) {
    // Stays empty for a translate error, so the branches below must not read it when translate is
    // true.
    UmRef encoding;
    if (!translate) {
        encoding.reset(UmUnicodeEncodeError_GetEncoding(self));
        if (!encoding)
            return nullptr;
    }
    UmRef object(get_unicode(self, "object"));
    if (!object)
        return nullptr;
    int start, end;
    // The clamped getters are used rather than the raw attributes, so the index into the text
    // below stays inside it even if start was set beyond the end.
    if (get_start(self, &start, false) < 0 || get_end(self, &end, false) < 0)
        return nullptr;
    UmRef reason(get_string(self, "reason"));
    if (!reason)
        return nullptr;
    const char *r = UmString_AS_STRING(reason.get());

    // The precision of 400 on the encoding and on the reason bounds the text: at most 800
    // characters from them, plus short fixed text and a few numbers, which fits in 1000.
    char buffer[1000];
    // A single position is shown only when it lies inside the text.
    if (end == start + 1 && start < UmUnicode_GET_SIZE(object.get())) {
        unsigned int c = UmUnicode_AS_UNICODE(object.get())[start];
        const char *fmt;
        if (translate)
            fmt = c < 256 ? "can't translate character u'\\x%02x' in position %d: %.400s"
                          : "can't translate character u'\\u%04x' in position %d: %.400s";
        else
            fmt = c < 256 ? "'%.400s' codec can't encode character u'\\x%02x' in position %d: %.400s"
                          : "'%.400s' codec can't encode character u'\\u%04x' in position %d: %.400s";
        // The argument lists must follow the chosen format: the translate formats begin with the
        // character, the encode formats with the encoding name.
        if (translate)
            UmOS_snprintf(buffer, sizeof buffer, fmt, c, start, r);
        else
            UmOS_snprintf(buffer, sizeof buffer, fmt, UmString_AS_STRING(encoding.get()), c,
                          start, r);
    } else if (translate) {
        // The stored end is exclusive and the message names the last position, hence end - 1:
        // start 2 and end 5 read as 2-4.
        UmOS_snprintf(buffer, sizeof buffer,
                      "can't translate characters in position %d-%d: %.400s", start, end - 1, r);
    } else {
        UmOS_snprintf(buffer, sizeof buffer,
                      "'%.400s' codec can't encode characters in position %d-%d: %.400s",
                      UmString_AS_STRING(encoding.get()), start, end - 1, r);
    }
    return UmString_FromString(buffer);
}

// Registered as METH_O, so the second parameter is the instance itself, not a tuple. That is why
// no argument parsing happens here, unlike in the other __str__ functions above.
static UmObject *UnicodeEncodeError__str__(UmObject *, UmObject *self) {
    return unicode_units_str(self, false);
}

static UmObject *UnicodeTranslateError__str__(UmObject *, UmObject *self) {
    return unicode_units_str(self, true);
}

// Follows the same steps as unicode_units_str, but on a byte string: the object is fetched as str
// and the limits are taken with the bytes flag set.
static UmObject *UnicodeDecodeError__str__(UmObject *, UmObject *self) {
    UmRef encoding(UmUnicodeDecodeError_GetEncoding(self));
    if (!encoding)
        return nullptr;
    UmRef object(get_string(self, "object"));
    if (!object)
        return nullptr;
    int start, end;
    if (get_start(self, &start, true) < 0 || get_end(self, &end, true) < 0)
        return nullptr;
    UmRef reason(get_string(self, "reason"));
    if (!reason)
        return nullptr;

    char buffer[1000];
    if (end == start + 1 && start < UmString_GET_SIZE(object.get())) {
        // The cast to unsigned char prevents sign extension where char is signed: byte 0xff prints
        // as 0xff and not as 0xffffffff.
        unsigned int byte = (unsigned char)UmString_AS_STRING(object.get())[start];
        UmOS_snprintf(buffer, sizeof buffer,
                      "'%.400s' codec can't decode byte 0x%02x in position %d: %.400s",
                      UmString_AS_STRING(encoding.get()), byte, start,
                      UmString_AS_STRING(reason.get()));
    } else {
        UmOS_snprintf(buffer, sizeof buffer,
                      "'%.400s' codec can't decode bytes in position %d-%d: %.400s",
                      UmString_AS_STRING(encoding.get()), start, end - 1,
                      UmString_AS_STRING(reason.get()));
    }
    return UmString_FromString(buffer);
}

// The flag of each entry must match how its function reads its arguments: __init__ expects a tuple
// with the instance first, __str__ the bare instance. The decode and translate tables below follow
// the same pattern.
static UmMethodDef UnicodeEncodeError_methods[] = {
    {"__init__", UmCFunction_CAST(UnicodeEncodeError__init__), METH_VARARGS, nullptr},
    {"__str__", UmCFunction_CAST(UnicodeEncodeError__str__), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static UmMethodDef UnicodeDecodeError_methods[] = {
    {"__init__", UmCFunction_CAST(UnicodeDecodeError__init__), METH_VARARGS, nullptr},
    {"__str__", UmCFunction_CAST(UnicodeDecodeError__str__), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static UmMethodDef UnicodeTranslateError_methods[] = {
    {"__init__", UmCFunction_CAST(UnicodeTranslateError__init__), METH_VARARGS, nullptr},
    {"__str__", UmCFunction_CAST(UnicodeTranslateError__str__), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// The class table. Bases come before the classes derived from them.

struct UmExcTableEntry {
    // A null name marks the end of the table for both _UmExc_Init and _UmExc_Fini.
    const char *name;
    // The address of the global that receives the class. _UmExc_Fini uses the same address to
    // release the class and reset the global.
    UmObject **exc;
    // A pointer to the global and not the class itself, because the classes do not exist when this
    // static table is set up. It is followed only when the row is built, so the base's row must
    // already have been handled.
    UmObject **base;  // null: StandardError
    const char *doc;
    // Null if the class adds nothing and inherits its behaviour from its base.
    UmMethodDef *methods;
    // Runs once, after the class and its methods exist and before the class is entered in the
    // module dictionaries. A nonzero result stops start-up.
    int (*classinit)(UmObject *);
};

// The first row must stay Exception: make_Exception builds it and reads its doc by index 0, and
// its null base does not mean StandardError. StandardError in turn has to come before the rows
// with a null base. TypeError follows directly, so get_self can report errors from then on.
static const UmExcTableEntry exception_class_table[] = {
    {"Exception", &UmExc_Exception, nullptr, "Common base class for all exceptions.",
     Exception_methods, nullptr},
    {"StopIteration", &UmExc_StopIteration, &UmExc_Exception,
     "Signal the end from iterator.next().", nullptr, nullptr},
    {"StandardError", &UmExc_StandardError, &UmExc_Exception,
     "Base class for all standard Umbrix exceptions.", nullptr, nullptr},
    {"TypeError", &UmExc_TypeError, nullptr, "Inappropriate argument type.", nullptr, nullptr},
    {"SystemExit", &UmExc_SystemExit, &UmExc_Exception, "Request to exit from the interpreter.",
     SystemExit_methods, nullptr},
    {"KeyboardInterrupt", &UmExc_KeyboardInterrupt, nullptr, "Program interrupted by user.",
     nullptr, nullptr},
    {"ImportError", &UmExc_ImportError, nullptr,
     "Import can't find module, or can't find name in module.", nullptr, nullptr},
    {"EnvironmentError", &UmExc_EnvironmentError, nullptr, "Base class for I/O related errors.",
     EnvironmentError_methods, nullptr},
    {"IOError", &UmExc_IOError, &UmExc_EnvironmentError, "I/O operation failed.", nullptr,
     nullptr},
    {"OSError", &UmExc_OSError, &UmExc_EnvironmentError, "OS system call failed.", nullptr,
     nullptr},
    {"EOFError", &UmExc_EOFError, nullptr, "Read beyond end of file.", nullptr, nullptr},
    {"RuntimeError", &UmExc_RuntimeError, nullptr, "Unspecified run-time error.", nullptr,
     nullptr},
    {"NotImplementedError", &UmExc_NotImplementedError, &UmExc_RuntimeError,
     "Method or function hasn't been implemented yet.", nullptr, nullptr},
    {"NameError", &UmExc_NameError, nullptr, "Name not found globally.", nullptr, nullptr},
    {"UnboundLocalError", &UmExc_UnboundLocalError, &UmExc_NameError,
     "Local name referenced but not bound to a value.", nullptr, nullptr},
    {"AttributeError", &UmExc_AttributeError, nullptr, "Attribute not found.", nullptr, nullptr},
    {"SyntaxError", &UmExc_SyntaxError, nullptr, "Invalid syntax.", SyntaxError_methods,
     SyntaxError__classinit__},
    {"IndentationError", &UmExc_IndentationError, &UmExc_SyntaxError, "Improper indentation.",
     nullptr, nullptr},
    {"TabError", &UmExc_TabError, &UmExc_IndentationError, "Improper mixture of spaces and tabs.",
     nullptr, nullptr},
    {"AssertionError", &UmExc_AssertionError, nullptr, "Assertion failed.", nullptr, nullptr},
    {"LookupError", &UmExc_LookupError, nullptr, "Base class for lookup errors.", nullptr,
     nullptr},
    {"IndexError", &UmExc_IndexError, &UmExc_LookupError, "Sequence index out of range.",
     nullptr, nullptr},
    {"KeyError", &UmExc_KeyError, &UmExc_LookupError, "Mapping key not found.",
     KeyError_methods, nullptr},
    {"ArithmeticError", &UmExc_ArithmeticError, nullptr, "Base class for arithmetic errors.",
     nullptr, nullptr},
    {"OverflowError", &UmExc_OverflowError, &UmExc_ArithmeticError,
     "Result too large to be represented.", nullptr, nullptr},
    {"ZeroDivisionError", &UmExc_ZeroDivisionError, &UmExc_ArithmeticError,
     "Second argument to a division or modulo operation was zero.", nullptr, nullptr},
    {"FloatingPointError", &UmExc_FloatingPointError, &UmExc_ArithmeticError,
     "Floating point operation failed.", nullptr, nullptr},
    {"ValueError", &UmExc_ValueError, nullptr, "Inappropriate argument value (of correct type).",
     nullptr, nullptr},
    {"UnicodeError", &UmExc_UnicodeError, &UmExc_ValueError, "Unicode related error.", nullptr,
     nullptr},
    {"UnicodeEncodeError", &UmExc_UnicodeEncodeError, &UmExc_UnicodeError,
     "Unicode encoding error.", UnicodeEncodeError_methods, nullptr},
    {"UnicodeDecodeError", &UmExc_UnicodeDecodeError, &UmExc_UnicodeError,
     "Unicode decoding error.", UnicodeDecodeError_methods, nullptr},
    {"UnicodeTranslateError", &UmExc_UnicodeTranslateError, &UmExc_UnicodeError,
     "Unicode translation error.", UnicodeTranslateError_methods, nullptr},
    {"ReferenceError", &UmExc_ReferenceError, nullptr,
     "Weak ref proxy used after referent went away.", nullptr, nullptr},
    {"SystemError", &UmExc_SystemError, nullptr,
     "Internal error in the Umbrix interpreter.\n\n"
     "Please report this to the Umbrix maintainer, along with the traceback,\n"
     "the Umbrix version, and the hardware/OS platform and version.",
     nullptr, nullptr},
    {"MemoryError", &UmExc_MemoryError, nullptr, "Out of memory.", nullptr, nullptr},
    {"Warning", &UmExc_Warning, &UmExc_Exception, "Base class for warning categories.", nullptr,
     nullptr},
    {"UserWarning", &UmExc_UserWarning, &UmExc_Warning,
     "Base class for warnings generated by user code.", nullptr, nullptr},
    {"DeprecationWarning", &UmExc_DeprecationWarning, &UmExc_Warning,
     "Base class for warnings about deprecated features.", nullptr, nullptr},
    {"PendingDeprecationWarning", &UmExc_PendingDeprecationWarning, &UmExc_Warning,
     "Base class for warnings about features which will be deprecated in the future.", nullptr,
     nullptr},
    {"SyntaxWarning", &UmExc_SyntaxWarning, &UmExc_Warning,
     "Base class for warnings about dubious syntax.", nullptr, nullptr},
    {"OverflowWarning", &UmExc_OverflowWarning, &UmExc_Warning,
     "Base class for warnings about numeric overflow.  Won't exist in Umbrix 2.5.", nullptr,
     nullptr},
    {"RuntimeWarning", &UmExc_RuntimeWarning, &UmExc_Warning,
     "Base class for warnings about dubious runtime behavior.", nullptr, nullptr},
    {"FutureWarning", &UmExc_FutureWarning, &UmExc_Warning,
     "Base class for warnings about constructs that will change semantically in the future.",
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Stores each method of the table in the class dictionary as an unbound
// method of the class, whose function's module is "exceptions". 0 or -1.
static int add_class_methods(UmObject *klass, UmObject *dict, UmMethodDef *methods) {
    UmRef module(UmString_FromString("exceptions"));
    if (!module)
        return -1;
    for (UmMethodDef *m = methods; m->ml_name != nullptr; m++) {
        // The function gets no self of its own, so the instance has to come in as an argument.
        UmRef func(UmCFunction_NewEx(m, nullptr, module.get()));
        if (!func)
            return -1;
        // The null instance makes the method unbound, and klass ties it to this class. This needs
        // the finished class, which is why methods are added after it is created.
        UmRef meth(UmMethod_New(func.get(), nullptr, klass));
        if (!meth)
            return -1;
        // This closes a cycle: the class refers to its dictionary, the dictionary to the method,
        // and the method back to the class. _UmExc_Fini breaks it by clearing the dictionary.
        if (UmDict_SetItemString(dict, m->ml_name, meth.get()) < 0)
            return -1;
    }
    return 0;
}

// The dictionary of __builtin__ (borrowed): the interpreter's own, which is
// that module's dictionary, else the module found by import.
static UmObject *builtin_dict(UmRef &holder) {
    // holder is filled only on the import path, where it keeps the module alive while the caller
    // uses the borrowed dictionary. It must therefore live at least as long as the result is used.
    UmThreadState *ts = UmThreadState_GET();
    if (ts != nullptr && ts->interp != nullptr && ts->interp->builtins != nullptr)
        return ts->interp->builtins;
    holder.reset(UmImport_ImportModuleEx("__builtin__", nullptr, nullptr, nullptr));
    if (!holder)
        return nullptr;
    return UmModule_GetDict(holder.get());
}

// Exception is the root and has no base, so it is built directly with UmClass_New rather than
// through UmErr_NewException like the rest. Returns 0 or -1, and the caller treats -1 as fatal.
static int make_Exception(UmObject *mydict, UmObject *bdict) {
    UmRef dict(UmDict_New());
    if (!dict)
        return -1;
    // __module__ is set by hand here; for the other classes the name is passed in the form
    // "exceptions.Name".
    UmRef module(UmString_FromString("exceptions"));
    UmRef doc(UmString_FromString(exception_class_table[0].doc));
    UmRef name(UmString_FromString("Exception"));
    if (!module || !doc || !name || UmDict_SetItemString(dict.get(), "__module__", module.get()) < 0 ||
        UmDict_SetItemString(dict.get(), "__doc__", doc.get()) < 0)
        return -1;
    UmObject *klass = UmClass_New(nullptr, dict.get(), name.get());
    if (klass == nullptr)
        return -1;
    // The global takes over the new reference. It has to be set before the table loop, where the
    // StandardError row reads it as its base.
    UmExc_Exception = klass;
    // The methods go into the same dictionary that was given to UmClass_New, so they reach the
    // class only because it uses that dictionary. The loop in _UmExc_Init relies on the same
    // thing.
    if (add_class_methods(klass, dict.get(), Exception_methods) < 0)
        return -1;
    if (UmDict_SetItemString(mydict, "Exception", klass) < 0 ||
        UmDict_SetItemString(bdict, "Exception", klass) < 0)
        return -1;
    return 0;
}

// The module offers no functions, only classes, so its method table holds just the end marker.
static UmMethodDef no_functions[] = {
    {nullptr, nullptr, 0, nullptr},
};

// Builds the module, then Exception, then the other classes, then the spare MemoryError instance.
// Each failure is fatal, since without these classes the interpreter has nothing to raise.
void _UmExc_Init(void) {
    UmObject *me = Um_InitModule4("exceptions", no_functions, nullptr, nullptr, UMBRIX_API_VERSION);
    if (me == nullptr)
        Um_FatalError("exceptions bootstrapping error.");
    UmObject *mydict = UmModule_GetDict(me);
    // Declared at function level because bdict may be borrowed from this module and is used until
    // the last class has been entered.
    UmRef bmodule;
    UmObject *bdict = builtin_dict(bmodule);
    if (mydict == nullptr || bdict == nullptr)
        Um_FatalError("exceptions bootstrapping error.");
    UmRef doc(UmString_FromString(module_doc));
    if (!doc || UmDict_SetItemString(mydict, "__doc__", doc.get()) < 0)
        Um_FatalError("exceptions bootstrapping error.");

    // Has to come before the loop, whose first two rows derive from Exception.
    if (make_Exception(mydict, bdict) < 0)
        Um_FatalError("Base class `Exception' could not be created.");

    // Starts at row 1, because row 0 has just been built by make_Exception.
    for (const UmExcTableEntry *e = &exception_class_table[1]; e->name != nullptr; e++) {
        char qualified[128];
        // The longest name, PendingDeprecationWarning, has 25 characters; with the 11 of the
        // prefix and the null it takes 37 of the 128 bytes.
        UmOS_snprintf(qualified, sizeof qualified, "exceptions.%s", e->name);
        // IOError names EnvironmentError, whose global an earlier row has filled, while ValueError
        // has a null base and gets StandardError. The StandardError row names Exception, so it
        // does not ask for itself.
        UmObject *base = e->base != nullptr ? *e->base : UmExc_StandardError;
        // A new dictionary for each class, since its methods and docstring are stored there.
        UmRef dict(UmDict_New());
        if (!dict)
            Um_FatalError("Standard exception classes could not be created.");
        if (e->doc != nullptr) {
            UmRef d(UmString_FromString(e->doc));
            if (!d || UmDict_SetItemString(dict.get(), "__doc__", d.get()) < 0)
                Um_FatalError("Standard exception classes could not be created.");
        }
        UmObject *klass = UmErr_NewException(qualified, base, dict.get());
        if (klass == nullptr)
            Um_FatalError("Standard exception classes could not be created.");
        *e->exc = klass;
        // The class is already in its global at this point, and the methods need it as their
        // owner.
        if (e->methods != nullptr && add_class_methods(klass, dict.get(), e->methods) < 0)
            Um_FatalError("Standard exception classes could not be created.");
        if (e->classinit != nullptr && e->classinit(klass) != 0)
            Um_FatalError("An exception class could not be initialized.");
        // Entered in both dictionaries, which makes the class reachable as exceptions.Name and,
        // without an import, by its plain name.
        if (UmDict_SetItemString(mydict, e->name, klass) < 0 ||
            UmDict_SetItemString(bdict, e->name, klass) < 0)
            Um_FatalError("Module dictionary insertion problem.");
    }

    // Done after the loop because the MemoryError class must exist. If the empty tuple cannot be
    // made, the global simply stays null, and the one check below covers both failures.
    UmRef noargs(UmTuple_New(0));
    if (noargs)
        UmExc_MemoryErrorInst = UmObject_Call(UmExc_MemoryError, noargs.get(), nullptr);
    if (UmExc_MemoryErrorInst == nullptr)
        Um_FatalError("Cannot pre-allocate MemoryError instance\n");
}

void _UmExc_Fini(void) {
    // The instance goes first, as it belongs to one of the classes taken apart below.
    Um_CLEAR(UmExc_MemoryErrorInst);
    for (const UmExcTableEntry *e = exception_class_table; e->name != nullptr; e++) {
        UmObject *klass = *e->exc;
        // A global that is already null is skipped, so a class that was not created, or an earlier
        // call of this function, does no harm.
        if (klass == nullptr)
            continue;
        // Emptying the dictionary breaks the cycles between each class and
        // the unbound methods stored in it.
        if (UmClass_Check(klass))
            UmDict_Clear(((UmClassObject *)klass)->cl_dict);
        *e->exc = nullptr;
        // The global is set to null before the reference is dropped, so code that runs while the
        // class is being freed cannot find a pointer to it there.
        Um_DECREF(klass);
    }
}
