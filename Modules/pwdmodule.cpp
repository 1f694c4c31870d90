// The pwd module: the user database as struct_passwd records. The
// platform's records have no password and no real-name field; those
// positions always hold "".
#define UM_SOURCE_FILE "Modules/pwdmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <pwd.h>
#include <sys/types.h>

namespace {

// Looks up entries of the C library's user database and returns each as a seven-item record, one
// by user id, one by name, or a list of all. The three lookups share one converter, which copies
// the library's struct passwd into a new record straight away. The rows below, the item numbers 0
// to 6 in that converter and the count in the descriptor describe the same layout and must change
// together. Module initialisation has to build the record type before a lookup can create a
// record.
UmStructSequence_Field struct_pwd_fields[] = {
    {"pw_name", "user name"},
    {"pw_passwd", "password"},
    {"pw_uid", "user id"},
    {"pw_gid", "group id"},
    {"pw_gecos", "real name"},
    {"pw_dir", "home directory"},
    {"pw_shell", "shell program"},
    {nullptr, nullptr},
};

// The 7 counts the rows of struct_pwd_fields without the null row that ends them.
UmStructSequence_Desc struct_pwd_desc = {
    "pwd.struct_passwd",
    "pwd.struct_passwd: Results from getpw*() routines.\n\n"
    "This object may be accessed either as a tuple of\n"
    "  (pw_name,pw_passwd,pw_uid,pw_gid,pw_gecos,pw_dir,pw_shell)\n"
    "or via the object attributes as named in the above tuple.",
    struct_pwd_fields,
    7,
};

// Static storage starts zeroed, so the ready flag is clear until add_record_type builds the type.
UmTypeObject struct_pwd_type;

// A str of a field the library may leave null (None then); new reference.
UmObject *text_or_none(const char *text) {
    if (text == nullptr)
        Um_RETURN_NONE;
    return UmString_FromString(text);
}

// The record of one entry (new reference), or null. The items are filled
// unchecked; a failed conversion is noticed once at the end.
UmObject *password_entry_to_object(const struct passwd *p) {
    UmObject *v = UmStructSequence_New(&struct_pwd_type);
    if (v == nullptr)
        return nullptr;
    UmStructSequence_SET_ITEM(v, 0, text_or_none(p->pw_name));
    UmStructSequence_SET_ITEM(v, 1, UmString_FromString(""));
    UmStructSequence_SET_ITEM(v, 2, UmInt_FromLong(static_cast<long>(p->pw_uid)));
    UmStructSequence_SET_ITEM(v, 3, UmInt_FromLong(static_cast<long>(p->pw_gid)));
    UmStructSequence_SET_ITEM(v, 4, UmString_FromString(""));
    UmStructSequence_SET_ITEM(v, 5, text_or_none(p->pw_dir));
    UmStructSequence_SET_ITEM(v, 6, text_or_none(p->pw_shell));
    // Asks for an exception instead of testing items, since a null pw_dir becomes None and is no
    // failure. Dropping v also drops the items already stored in it.
    if (UmErr_Occurred()) {
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

UmObject *pwd_getpwuid(UmObject *, UmObject *args) {
    int uid;
    if (!UmArg_ParseTuple(args, "i:getpwuid", &uid))
        return nullptr;
    // The result points to storage the library owns and may overwrite on the next lookup, so it is
    // converted at once and never freed here.
    struct passwd *p = getpwuid(static_cast<uid_t>(uid));
    if (p == nullptr)
        return UmErr_Format(UmExc_KeyError, "getpwuid(): uid not found: %d", uid);
    return password_entry_to_object(p);
}

UmObject *pwd_getpwnam(UmObject *, UmObject *args) {
    char *name;
    if (!UmArg_ParseTuple(args, "s:getpwnam", &name))
        return nullptr;
    struct passwd *p = getpwnam(name);
    if (p == nullptr)
        return UmErr_Format(UmExc_KeyError, "getpwnam(): name not found: %s", name);
    return password_entry_to_object(p);
}

// Walks the whole database with the library's single shared cursor; a database without entries
// gives an empty list.
UmObject *pwd_getpwall(UmObject *, UmObject *) {
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    // Rewinds the cursor, so the walk starts at the first entry even if an earlier one stopped
    // midway.
    setpwent();
    struct passwd *p;
    while ((p = getpwent()) != nullptr) {
        // This reference ends with each pass; the list keeps the record alive through its own.
        UmRef entry(password_entry_to_object(p));
        if (!entry || UmList_Append(list.get(), entry.get()) < 0)
            return nullptr;
    }
    endpwent();
    // Hands the list to the caller; on the early returns the UmRef drops it with the records
    // gathered so far.
    return list.release();
}

UmMethodDef pwd_methods[] = {
    {"getpwuid", UmCFunction_CAST(pwd_getpwuid), METH_VARARGS,
     "getpwuid(uid) -> (pw_name,pw_passwd,pw_uid,\n"
     "                  pw_gid,pw_gecos,pw_dir,pw_shell)\n"
     "Return the password database entry for the given numeric user ID.\n"
     "See pwd.__doc__ for more on password database entries."},
    {"getpwnam", UmCFunction_CAST(pwd_getpwnam), METH_VARARGS,
     "getpwnam(name) -> (pw_name,pw_passwd,pw_uid,\n"
     "                    pw_gid,pw_gecos,pw_dir,pw_shell)\n"
     "Return the password database entry for the given user name.\n"
     "See pwd.__doc__ for more on password database entries."},
    {"getpwall", UmCFunction_CAST(pwd_getpwall), METH_NOARGS,
     "getpwall() -> list_of_entries\n"
     "Return a list of all available password database entries, in arbitrary order.\n"
     "See pwd.__doc__ for more on password database entries."},
    {nullptr, nullptr, 0, nullptr},
};

const char pwd_doc[] =
    "This module provides access to the Unix password database.\n"
    "It is available on all Unix versions.\n"
    "\n"
    "Password database entries are reported as 7-tuples containing the following\n"
    "items from the password database (see `<pwd.h>'), in order:\n"
    "pw_name, pw_passwd, pw_uid, pw_gid, pw_gecos, pw_dir, pw_shell.\n"
    "The uid and gid items are integers, all others are strings. An\n"
    "exception is raised if the entry asked for cannot be found.";

// The record type is built once; both names publish the same type.
int add_record_type(UmObject *module) {
    // When initialisation runs again the flag is already set, so the type that existing records
    // use is not rebuilt.
    if (!(struct_pwd_type.tp_flags & UM_TPFLAGS_READY)) {
        UmStructSequence_InitType(&struct_pwd_type, &struct_pwd_desc);
        if (UmErr_Occurred())
            return -1;
    }
    for (const char *name : {"struct_passwd", "struct_pwent"}) {
        // Each name takes over one reference when it is added, two in all; a failed add leaves it
        // here to be given back.
        Um_INCREF(&struct_pwd_type);
        if (UmModule_AddObject(module, name, reinterpret_cast<UmObject *>(&struct_pwd_type)) < 0) {
            Um_DECREF(&struct_pwd_type);
            return -1;
        }
    }
    return 0;
}

const UmModuleSpec pwd_module = {
    .name = "pwd",
    .doc = pwd_doc,
    .methods = pwd_methods,
    .init = add_record_type,
};

}  // namespace

// C linkage keeps the symbol name unmangled, so it can be found as plain initpwd.
extern "C" void initpwd(void) { _UmModule_FromSpec(pwd_module); }
