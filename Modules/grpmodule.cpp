// The grp module: the group database as struct_group records. The
// platform's records have no password field; that position is always None.
#define UM_SOURCE_FILE "Modules/grpmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <grp.h>
#include <sys/types.h>

namespace {

// The positions of the entries are the item indexes used in group_entry_to_object, so a change of
// order here needs the same change there. The null pair ends the array.
UmStructSequence_Field struct_group_fields[] = {
    {"gr_name", "group name"},
    {"gr_passwd", "password"},
    {"gr_gid", "group id"},
    {"gr_mem", "group memebers"},
    {nullptr, nullptr},
};

// The 4 must agree with the number of named entries in struct_group_fields, since the record is
// also read as a tuple of that many items.
UmStructSequence_Desc struct_group_desc = {
    "grp.struct_group",
    "grp.struct_group: Results from getgr*() routines.\n\n"
    "This object may be accessed either as a tuple of\n"
    "  (gr_name,gr_passwd,gr_gid,gr_mem)\n"
    "or via the object attributes as named in the above tuple.\n",
    struct_group_fields,
    4,
};

// Static storage, so the flags start at zero and add_record_type can tell that the type is not
// built yet. Records can be made once it has run.
UmTypeObject struct_group_type;

// The record of one entry (new reference), or null. The member list is
// built first; the other items are filled unchecked and a failed
// conversion is noticed once at the end.
UmObject *group_entry_to_object(const struct group *p) {
    UmRef members(UmList_New(0));
    if (!members)
        return nullptr;
    // A null gr_mem gives an empty list, as does an array whose first pointer is null.
    for (char **member = p->gr_mem; member != nullptr && *member != nullptr; member++) {
        UmRef name(UmString_FromString(*member));
        if (!name || UmList_Append(members.get(), name.get()) < 0)
            return nullptr;
    }
    UmObject *v = UmStructSequence_New(&struct_group_type);
    if (v == nullptr)
        return nullptr;
    // SET_ITEM takes over the reference it is given. That is why None is counted up by hand below
    // and the list is released from its UmRef. A null name is stored as an empty string.
    UmStructSequence_SET_ITEM(v, 0, UmString_FromString(p->gr_name != nullptr ? p->gr_name : ""));
    Um_INCREF(Um_None);
    UmStructSequence_SET_ITEM(v, 1, Um_None);
    UmStructSequence_SET_ITEM(v, 2, UmInt_FromLong(static_cast<long>(p->gr_gid)));
    UmStructSequence_SET_ITEM(v, 3, members.release());
    // Relies on no error being pending on entry: an older one would be taken for a failed
    // conversion and the finished record thrown away.
    if (UmErr_Occurred()) {
        Um_DECREF(v);
        return nullptr;
    }
    return v;
}

UmObject *grp_getgrgid(UmObject *, UmObject *args) {
    int gid;
    if (!UmArg_ParseTuple(args, "i:getgrgid", &gid))
        return nullptr;
    // The C library may reuse the returned struct in a later lookup, so the entry is copied into
    // objects straight away and the pointer is not kept.
    struct group *p = getgrgid(static_cast<gid_t>(gid));
    // A null result becomes KeyError whatever its cause; errno is not consulted.
    if (p == nullptr)
        return UmErr_Format(UmExc_KeyError, "getgrgid(): gid not found: %d", gid);
    return group_entry_to_object(p);
}

UmObject *grp_getgrnam(UmObject *, UmObject *args) {
    char *name;
    if (!UmArg_ParseTuple(args, "s:getgrnam", &name))
        return nullptr;
    struct group *p = getgrnam(name);
    if (p == nullptr)
        return UmErr_Format(UmExc_KeyError, "getgrnam(): name not found: %s", name);
    return group_entry_to_object(p);
}

UmObject *grp_getgrall(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":getgrall"))
        return nullptr;
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    // Rewinds the process-wide position in the database, so that the listing starts at the first
    // entry even when an earlier scan left the position elsewhere.
    setgrent();
    struct group *p;
    while ((p = getgrent()) != nullptr) {
        // Converted before the next getgrent() call, which may overwrite *p. The list takes its
        // own reference, and the UmRef drops this one at the end of the pass.
        UmRef entry(group_entry_to_object(p));
        if (!entry || UmList_Append(list.get(), entry.get()) < 0)
            return nullptr;
    }
    endgrent();
    return list.release();
}

UmMethodDef grp_methods[] = {
    {"getgrgid", UmCFunction_CAST(grp_getgrgid), METH_VARARGS,
     "getgrgid(id) -> tuple\n"
     "Return the group database entry for the given numeric group ID.  If\n"
     "id is not valid, raise KeyError."},
    {"getgrnam", UmCFunction_CAST(grp_getgrnam), METH_VARARGS,
     "getgrnam(name) -> tuple\n"
     "Return the group database entry for the given group name.  If\n"
     "name is not valid, raise KeyError."},
    {"getgrall", UmCFunction_CAST(grp_getgrall), METH_VARARGS,
     "getgrall() -> list of tuples\n"
     "Return a list of all available group entries, in arbitrary order."},
    {nullptr, nullptr, 0, nullptr},
};

const char grp_doc[] =
    "Access to the Unix group database.\n"
    "\n"
    "Group entries are reported as 4-tuples containing the following fields\n"
    "from the group database, in order:\n"
    "\n"
    "  name   - name of the group\n"
    "  passwd - group password (encrypted); often empty\n"
    "  gid    - numeric ID of the group\n"
    "  mem    - list of members\n"
    "\n"
    "The gid is an integer, name and password are strings.  (Note that most\n"
    "users are not explicitly listed as members of the groups they are in\n"
    "according to the password database.  Check both databases to get\n"
    "complete membership information.)";

// The record type is built once and stored in the module's dictionary.
int add_record_type(UmObject *module) {
    // The type is static and outlives a single module object. When the module is set up a second
    // time the finished type is reused, so existing records keep a valid type.
    if (!(struct_group_type.tp_flags & UM_TPFLAGS_READY)) {
        UmStructSequence_InitType(&struct_group_type, &struct_group_desc);
        if (UmErr_Occurred())
            return -1;
    }
    return UmDict_SetItemString(UmModule_GetDict(module), "struct_group",
                                reinterpret_cast<UmObject *>(&struct_group_type));
}

const UmModuleSpec grp_module = {
    .name = "grp",
    .doc = grp_doc,
    .methods = grp_methods,
    .init = add_record_type,
};

}  // namespace

// Outside the unnamed namespace and with C linkage, so that the symbol can be found by its plain
// name.
extern "C" void initgrp(void) { _UmModule_FromSpec(grp_module); }
