// The gdbm module: hashed key/value database files through the gdbm
// library. A database object is a mapping of strs to strs with methods for
// walking the keys, reorganising and syncing.
#define UM_SOURCE_FILE "Modules/gdbmmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umpath.h"
#include "umref.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gdbm.h>

namespace {

// Raised for failed opens, stores and reorganisations, for use after close, and for bad flags to
// open(). The exceptions table below passes this variable's address to the module builder, so it
// holds a usable class only once the module has been set up.
UmObject *GdbmError;

// One database object. It owns its library handle, and the mapping slots and methods below all
// work through that handle.
struct gdbm_object {
    UmObject_HEAD
    int di_size;  // number of keys, -1 when not known
    // Null once close() has run, or when the open failed. Non-null means the handle is open and
    // still has to be passed to gdbm_close exactly once.
    GDBM_FILE di_dbm;
};

// Declared ahead of its definition because new_database and db_keys need its address, while the
// definition needs the functions in between.
extern UmTypeObject gdbm_type;

// An unchecked cast: op must already be known to be a gdbm object.
gdbm_object *D(UmObject *op) { return reinterpret_cast<gdbm_object *>(op); }

// gdbm.error for a failed library call: the platform error when the call
// set errno, else the library's text for its own error number.
void set_library_error() {
    // The test only means something if the caller set errno to 0 just before the library call.
    // Otherwise a value left by some earlier, unrelated failure would hide the library's own
    // error.
    if (errno != 0)
        UmErr_SetFromErrno(GdbmError);
    else
        UmErr_SetString(GdbmError, gdbm_strerror(gdbm_errno));
}

// Must pass before the handle goes to the library, because close() leaves a null handle in an
// object that scripts can still reach. On false the exception is already set, so callers just
// return their failure value.
bool check_open(gdbm_object *db) {
    if (db->di_dbm == nullptr) {
        UmErr_SetString(GdbmError, "GDBM object has already been closed");
        return false;
    }
    return true;
}

// A str of the library's datum, whose memory is freed.
UmObject *take_datum(datum d) {
    // The size is passed explicitly because a datum is counted, not null-terminated, and may
    // contain zero bytes.
    UmObject *s = UmString_FromStringAndSize(d.dptr, d.dsize);
    // Freed even when the string could not be made, so the caller must not touch the datum again
    // either way. Only datums allocated by the library may come here, never one that borrows an
    // object's bytes.
    free(d.dptr);
    return s;
}

// The key of a lookup as a datum over the object's bytes (a str, a
// unicode in the default encoding or a read-only buffer).
bool key_datum(UmObject *key, datum *d) {
    // The datum borrows the object's memory: it is valid only while the object lives and must not
    // be freed. On failure the parse has set an exception. db_ass_sub uses this for values as well
    // as keys.
    return UmArg_Parse(key, "s#", &d->dptr, &d->dsize) != 0;
}

// KeyError whose value is the text of the key.
void missing_key(datum key) {
    // Only reads the datum, so borrowed key bytes are fine here. If the string can't be made, the
    // error from that attempt stands instead of the KeyError.
    UmObject *text = UmString_FromStringAndSize(key.dptr, key.dsize);
    if (text != nullptr) {
        UmErr_SetObject(UmExc_KeyError, text);
        Um_DECREF(text);
    }
}

// Returns a new open database object, or null with GdbmError or an allocation error set. flags are
// the library's GDBM_ values, already translated by module_open.
UmObject *new_database(const char *file, int flags, int mode) {
    char path[4096];
    // The name is converted into the local buffer first, and the library is given the converted
    // path, not the caller's string.
    if (UmOS_HostPath(file, path, sizeof path) < 0) {
        UmErr_SetFromErrno(GdbmError);
        return nullptr;
    }
    gdbm_object *db = UmObject_New(gdbm_object, &gdbm_type);
    if (db == nullptr)
        return nullptr;
    // Nothing has been counted yet, so the first len() will walk the file.
    db->di_size = -1;
    errno = 0;
    // Block size 0 lets the library choose from the file system, and the null last argument keeps
    // its default fatal error handler.
    db->di_dbm = gdbm_open(path, 0, flags, mode, nullptr);
    if (db->di_dbm == nullptr) {
        set_library_error();
        // The failed open has stored null in di_dbm, so db_dealloc skips gdbm_close and only
        // releases the object.
        Um_DECREF(db);
        return nullptr;
    }
    return reinterpret_cast<UmObject *>(db);
}

// Closes the file if the script never called close(). After an explicit close the handle is null,
// which prevents a second gdbm_close.
void db_dealloc(UmObject *op) {
    gdbm_object *db = D(op);
    if (db->di_dbm != nullptr)
        gdbm_close(db->di_dbm);
    UmObject_Del(op);
}

// ---------------------------------------------------------------------------
// The mapping

int db_length(UmObject *op) {
    // The count is found by walking every key, then kept in di_size until the next assignment or
    // deletion. With three keys, size goes from 0 to 3, the next key comes back null, and 3 is
    // stored; a second len() returns it without a walk.
    gdbm_object *db = D(op);
    if (!check_open(db))
        return -1;
    if (db->di_size < 0) {
        int size = 0;
        datum key = gdbm_firstkey(db->di_dbm);
        while (key.dptr != nullptr) {
            // The successor is looked up from the current key, so that key can be freed only after
            // this call.
            datum next = gdbm_nextkey(db->di_dbm, key);
            free(key.dptr);
            key = next;
            // Reached when INT_MAX keys are counted and one more was just visited. The visited key
            // is already freed, so only its successor is left to release; that may be null, which
            // free accepts. di_size stays -1.
            if (size == INT_MAX) {
                free(key.dptr);
                UmErr_SetString(UmExc_OverflowError, "too many keys in the database");
                return -1;
            }
            size++;
        }
        db->di_size = size;
    }
    return db->di_size;
}

UmObject *db_subscript(UmObject *op, UmObject *key) {
    gdbm_object *db = D(op);
    datum krec;
    // The key is parsed before the open check, so a key of the wrong type is reported as such even
    // on a closed database.
    if (!key_datum(key, &krec))
        return nullptr;
    if (!check_open(db))
        return nullptr;
    datum drec = gdbm_fetch(db->di_dbm, krec);
    // A null pointer, not a zero size, marks a missing key, so an empty value is still returned as
    // an empty string.
    if (drec.dptr == nullptr) {
        missing_key(krec);
        return nullptr;
    }
    // drec was allocated by the library and is freed here, while krec borrows from the key object
    // and is left alone.
    return take_datum(drec);
}

// Serves both db[v] = w and del db[v]; a null w means deletion. Returns 0, or -1 with an exception
// set.
int db_ass_sub(UmObject *op, UmObject *v, UmObject *w) {
    gdbm_object *db = D(op);
    datum krec, drec;
    if (!key_datum(v, &krec)) {
        // Replaces the exception set by the parse with one that speaks of mappings.
        UmErr_SetString(UmExc_TypeError, "gdbm mappings have string indices only");
        return -1;
    }
    if (!check_open(db))
        return -1;
    // Dropped before the change is tried, and not adjusted by one, since a store may add a key or
    // overwrite one. If the operation then fails, the only cost is a recount at the next len().
    db->di_size = -1;
    if (w == nullptr) {
        if (gdbm_delete(db->di_dbm, krec) < 0) {
            missing_key(krec);
            return -1;
        }
        return 0;
    }
    if (!key_datum(w, &drec)) {
        UmErr_SetString(UmExc_TypeError, "gdbm mappings have string elements only");
        return -1;
    }
    errno = 0;
    // GDBM_REPLACE makes assignment to an existing key overwrite its value instead of failing.
    if (gdbm_store(db->di_dbm, krec, drec, GDBM_REPLACE) < 0) {
        set_library_error();
        return -1;
    }
    return 0;
}

UmMappingMethods db_as_mapping = {
    .mp_length = db_length,
    .mp_subscript = db_subscript,
    .mp_ass_subscript = db_ass_sub,
};

// ---------------------------------------------------------------------------
// Methods

UmObject *db_close(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":close"))
        return nullptr;
    gdbm_object *db = D(op);
    if (db->di_dbm != nullptr)
        gdbm_close(db->di_dbm);
    // Makes a repeated close() harmless and turns later operations into the error from check_open.
    db->di_dbm = nullptr;
    Um_RETURN_NONE;
}

UmObject *db_keys(UmObject *op, UmObject *args) {
    // D() casts without checking, so the type is verified here before the object's fields are
    // read.
    if (op == nullptr || op->ob_type != &gdbm_type) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    if (!UmArg_ParseTuple(args, ":keys"))
        return nullptr;
    gdbm_object *db = D(op);
    if (!check_open(db))
        return nullptr;
    // The UmRef drops the half-built list on the error returns below; release() hands it to the
    // caller on success.
    UmRef v(UmList_New(0));
    if (!v)
        return nullptr;
    datum key = gdbm_firstkey(db->di_dbm);
    while (key.dptr != nullptr) {
        UmRef item(UmString_FromStringAndSize(key.dptr, key.dsize));
        if (!item || UmList_Append(v.get(), item.get()) < 0) {
            // The successor has not been fetched yet, so the current key is the only library
            // memory to free.
            free(key.dptr);
            return nullptr;
        }
        // Fetched before the current key is freed, as in db_length, because the library finds its
        // place from that key.
        datum nextkey = gdbm_nextkey(db->di_dbm, key);
        free(key.dptr);
        key = nextkey;
    }
    return v.release();
}

UmObject *db_has_key(UmObject *op, UmObject *args) {
    datum key;
    // The key borrows the argument's bytes, so it is not freed here.
    if (!UmArg_ParseTuple(args, "s#:has_key", &key.dptr, &key.dsize))
        return nullptr;
    gdbm_object *db = D(op);
    if (!check_open(db))
        return nullptr;
    return UmInt_FromLong(gdbm_exists(db->di_dbm, key));
}

// A key from the library, or None when there is none.
UmObject *key_or_none(datum key) {
    if (key.dptr == nullptr)
        Um_RETURN_NONE;
    return take_datum(key);
}

// No position is kept in the object. A script continues the walk by passing each key back to
// nextkey(), until None marks the end; an empty database gives None at once.
UmObject *db_firstkey(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":firstkey"))
        return nullptr;
    gdbm_object *db = D(op);
    if (!check_open(db))
        return nullptr;
    return key_or_none(gdbm_firstkey(db->di_dbm));
}

UmObject *db_nextkey(UmObject *op, UmObject *args) {
    datum key;
    if (!UmArg_ParseTuple(args, "s#:nextkey", &key.dptr, &key.dsize))
        return nullptr;
    gdbm_object *db = D(op);
    if (!check_open(db))
        return nullptr;
    // The key passed in belongs to the argument tuple and is not freed; the one returned belongs
    // to the library's caller and is freed by key_or_none through take_datum.
    return key_or_none(gdbm_nextkey(db->di_dbm, key));
}

UmObject *db_reorganize(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":reorganize"))
        return nullptr;
    gdbm_object *db = D(op);
    if (!check_open(db))
        return nullptr;
    // Cleared so that set_library_error does not report a stale errno. di_size is left as it is,
    // since rewriting the file does not change the number of keys.
    errno = 0;
    if (gdbm_reorganize(db->di_dbm) < 0) {
        set_library_error();
        return nullptr;
    }
    Um_RETURN_NONE;
}

UmObject *db_sync(UmObject *op, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":sync"))
        return nullptr;
    gdbm_object *db = D(op);
    if (!check_open(db))
        return nullptr;
    gdbm_sync(db->di_dbm);
    Um_RETURN_NONE;
}

// Searched by db_getattr; the null entry marks the end and must stay last.
UmMethodDef db_methods[] = {
    {"close", db_close, METH_VARARGS, "close() -> None\nCloses the database."},
    {"keys", db_keys, METH_VARARGS, "keys() -> list_of_keys\nGet a list of all keys in the database."},
    {"has_key", db_has_key, METH_VARARGS,
     "has_key(key) -> boolean\nFind out whether or not the database contains a given key."},
    {"firstkey", db_firstkey, METH_VARARGS,
     "firstkey() -> key\n"
     "It's possible to loop over every key in the database using this method\n"
     "and the nextkey() method. The traversal is ordered by GDBM's internal\n"
     "hash values, and won't be sorted by the key values. This method\n"
     "returns the starting key."},
    {"nextkey", db_nextkey, METH_VARARGS,
     "nextkey(key) -> next_key\n"
     "Returns the key that follows key in the traversal.\n"
     "The following code prints every key in the database db, without having\n"
     "to create a list in memory that contains them all:\n"
     "\n"
     "      k = db.firstkey()\n"
     "      while k != None:\n"
     "          print k\n"
     "          k = db.nextkey(k)"},
    {"reorganize", db_reorganize, METH_VARARGS,
     "reorganize() -> None\n"
     "If you have carried out a lot of deletions or would like to shrink\n"
     "the space used by the GDBM file, this routine will reorganize the\n"
     "database. GDBM will not shorten the length of a database file except\n"
     "by using this reorganization; otherwise, deleted file space will be\n"
     "kept and reused as new (key,value) pairs are added."},
    {"sync", db_sync, METH_VARARGS,
     "sync() -> None\n"
     "When the database has been opened in fast mode, this method forces\n"
     "any unwritten data to be written to the disk."},
    {nullptr, nullptr, 0, nullptr},
};

UmObject *db_getattr(UmObject *op, char *name) {
    return UmCFunction_FindMethod(db_methods, op, name);
}

const char gdbm_object_doc[] =
    "This object represents a GDBM database.\n"
    "GDBM objects behave like mappings (dictionaries), except that keys and\n"
    "values are always strings. Printing a GDBM object doesn't print the\n"
    "keys and values, and the items() and values() methods are not\n"
    "supported.\n"
    "\n"
    "GDBM objects also support additional operations such as firstkey,\n"
    "nextkey, reorganize, and sync.";

// Indexing, assignment, deletion and len() go through db_as_mapping, while named methods go
// through db_getattr.
UmTypeObject gdbm_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "gdbm.gdbm",
    .tp_basicsize = sizeof(gdbm_object),
    .tp_itemsize = 0,
    .tp_dealloc = db_dealloc,
    .tp_getattr = db_getattr,
    .tp_as_mapping = &db_as_mapping,
    .tp_flags = 0,
    .tp_doc = gdbm_object_doc,
};

// ---------------------------------------------------------------------------
// The module

const char dbmopen_doc[] =
    "open(filename, [flags, [mode]])  -> dbm_object\n"
    "Open a dbm database and return a dbm object. The filename argument is\n"
    "the name of the database file.\n"
    "\n"
    "The optional flags argument can be 'r' (to open an existing database\n"
    "for reading only -- default), 'w' (to open an existing database for\n"
    "reading and writing), 'c' (which creates the database if it doesn't\n"
    "exist), or 'n' (which always creates a new empty database).\n"
    "\n"
    "Some versions of gdbm support additional flags which must be\n"
    "appended to one of the flags described above. The module constant\n"
    "'open_flags' is a string of valid additional flags. The 'f' flag\n"
    "opens the database in fast mode; altered data will not automatically\n"
    "be written to the disk after every change. This results in faster\n"
    "writes to the database, but may result in an inconsistent database\n"
    "if the program crashes while the database is still open. Use the\n"
    "sync() method to force any unwritten data to be written to the disk.\n"
    "The 's' flag causes all database operations to be synchronized to\n"
    "disk. The 'u' flag disables locking of the database file.\n"
    "\n"
    "The optional mode argument is the Unix mode of the file, used only\n"
    "when the database has to be created. It defaults to octal 0666. ";

// The first flag character picks the open mode and each later one adds an option bit. For example
// "cf" gives GDBM_WRCREAT | GDBM_FAST, while "rw" fails with "Flag 'w' is not supported." because
// mode letters count only in first place.
UmObject *module_open(UmObject *, UmObject *args) {
    const char *name;
    const char *flags = "r";
    int mode = 0666;
    if (!UmArg_ParseTuple(args, "s|si:open", &name, &flags, &mode))
        return nullptr;
    int iflags;
    // An empty flags string has '\0' here and falls into the default error, so the loop below
    // never steps past the terminator.
    switch (flags[0]) {
    case 'r': iflags = GDBM_READER; break;
    case 'w': iflags = GDBM_WRITER; break;
    case 'c': iflags = GDBM_WRCREAT; break;
    case 'n': iflags = GDBM_NEWDB; break;
    default:
        UmErr_SetString(GdbmError, "First flag must be one of 'r', 'w', 'c' or 'n'");
        return nullptr;
    }
    for (flags++; *flags != '\0'; flags++) {
        switch (*flags) {
        case 'f': iflags |= GDBM_FAST; break;
        case 's': iflags |= GDBM_SYNC; break;
        case 'u': iflags |= GDBM_NOLOCK; break;
        default: {
            // The finished message is 26 characters plus the terminator, so it fits.
            char buf[40];
            UmOS_snprintf(buf, sizeof buf, "Flag '%c' is not supported.", *flags);
            UmErr_SetString(GdbmError, buf);
            return nullptr;
        }
        }
    }
    return new_database(name, iflags, mode);
}

UmMethodDef module_methods[] = {
    {"open", module_open, METH_VARARGS, dbmopen_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char gdbmmodule_doc[] =
    "This module provides an interface to the GNU DBM (GDBM) library.\n"
    "\n"
    "This module is quite similar to the dbm module, but uses GDBM instead to\n"
    "provide some additional functionality. Please note that the file formats\n"
    "created by GDBM and dbm are incompatible.\n"
    "\n"
    "GDBM objects behave like mappings (dictionaries), except that keys and\n"
    "values are always strings. Printing a GDBM object doesn't print the\n"
    "keys and values, and the items() and values() methods are not\n"
    "supported.";

constexpr UmModuleType types[] = {
    {nullptr, &gdbm_type},
};

// Passes the address of GdbmError, so that the functions above can raise the same class that
// scripts see as gdbm.error.
const UmModuleException exceptions[] = {
    {"error", "gdbm.error", &GdbmError},
};

// Keep in step with module_open: the first four letters are the modes of its first switch, the
// last three the options of its second.
constexpr UmStringConstant string_constants[] = {
    {"open_flags", "rwcnfsu"},
};

const UmModuleSpec gdbm_module = {
    .name = "gdbm",
    .doc = gdbmmodule_doc,
    .methods = module_methods,
    .types = types,
    .exceptions = exceptions,
    .string_constants = string_constants,
};

}  // namespace

// Defined outside the unnamed namespace and with C linkage, so the symbol is visible to a loader
// under its plain name.
extern "C" void initgdbm(void) { _UmModule_FromSpec(gdbm_module); }
