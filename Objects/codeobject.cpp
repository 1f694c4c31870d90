// Code objects: the immutable result of compiling one code block.
#define UM_SOURCE_FILE "Objects/codeobject"
#include "Umbrix.h"
#include "structmember.h"
#include "umref.hpp"
#include "../runtime/ceval_quick.h"

// Identifier-like constants are interned, since they are likely to be used
// as attribute names or dictionary keys.
static bool all_name_chars(UmObject *s) {
    // The scan is bounded by the stored size, not by a terminator, so a string with a null byte
    // inside is read to that byte and rejected there. Reading the bytes as unsigned keeps those
    // above 127 out of the letter ranges whatever the signedness of char. A string of length zero
    // never enters the loop and counts as name-like.
    const unsigned char *p = (const unsigned char *)UmString_AS_STRING(s);
    const unsigned char *e = p + UmString_GET_SIZE(s);
    for (; p < e; p++) {
        unsigned char c = *p;
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '_'))
            return false;
    }
    return true;
}

// Replaces every item of the tuple by its interned equal, last to first.
static void intern_strings(UmObject *tuple) {
    for (int i = UmTuple_GET_SIZE(tuple); --i >= 0;) {
        // The address of the slot is needed because interning may put a different string object in
        // its place. The tuple is changed in place, also for its other holders.
        UmObject **slot = &((UmTupleObject *)tuple)->tu_item[i];
        // A null item, a non-string or an instance of a str subclass ends in a fatal error here,
        // not in an exception. Callers must pass tuples of exact strs; code_new gets them from
        // validate_and_copy_tuple.
        if (*slot == nullptr || !UmString_CheckExact(*slot))
            Um_FatalError("non-string found in code slot");
        UmString_InternInPlace(slot);
    }
}

// Checks the arguments, interns the names, then fills a new object that takes its own reference to
// each object passed in. Returns a new reference, or null on failure. The tuples are shared with
// the caller, not copied, and they feed code_hash and code_compare, so they must not change
// afterwards.
UmCodeObject *UmCode_New(int argcount, int nlocals, int stacksize, int flags, UmObject *code,
                         UmObject *consts, UmObject *names, UmObject *varnames,
                         UmObject *freevars, UmObject *cellvars, UmObject *filename,
                         UmObject *name, int firstlineno, UmObject *lnotab) {
    // Each null test stands before the type test of the same pointer, which reads the object. The
    // bytecode need not be a str: an object that offers a read buffer passes.
    if (argcount < 0 || nlocals < 0 || code == nullptr || consts == nullptr ||
        !UmTuple_Check(consts) || names == nullptr || !UmTuple_Check(names) ||
        varnames == nullptr || !UmTuple_Check(varnames) || freevars == nullptr ||
        !UmTuple_Check(freevars) || cellvars == nullptr || !UmTuple_Check(cellvars) ||
        name == nullptr || !UmString_Check(name) || filename == nullptr ||
        !UmString_Check(filename) || lnotab == nullptr || !UmString_Check(lnotab) ||
        !UmObject_CheckReadBuffer(code)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // Must follow the checks above, because intern_strings treats its argument as a tuple without
    // testing it.
    intern_strings(names);
    intern_strings(varnames);
    intern_strings(freevars);
    intern_strings(cellvars);
    for (int i = UmTuple_GET_SIZE(consts); --i >= 0;) {
        UmObject **slot = &((UmTupleObject *)consts)->tu_item[i];
        // Constants are handled less strictly than names: null items, numbers and strings such as
        // "a b" stay as they are, while "spam_1" is replaced by its interned equal.
        if (*slot != nullptr && UmString_Check(*slot) && all_name_chars(*slot))
            UmString_InternInPlace(slot);
    }

    // No step after this allocation can fail, so there is no half-filled object to release. A new
    // early exit below would first have to give a value to each pointer that code_dealloc reads.
    UmCodeObject *co = UmObject_New(UmCodeObject, &UmCode_Type);
    if (co == nullptr)
        return nullptr;
    co->co_argcount = argcount;
    co->co_nlocals = nlocals;
    co->co_stacksize = stacksize;
    // The CO_NOFREE bit in this value is provisional, as the tuple sizes decide it below. Given
    // with one free variable, the bit ends up cleared.
    co->co_flags = flags;
    Um_INCREF(code);
    co->co_code = code;
    Um_INCREF(consts);
    co->co_consts = consts;
    Um_INCREF(names);
    co->co_names = names;
    Um_INCREF(varnames);
    co->co_varnames = varnames;
    Um_INCREF(freevars);
    co->co_freevars = freevars;
    Um_INCREF(cellvars);
    co->co_cellvars = cellvars;
    Um_INCREF(filename);
    co->co_filename = filename;
    Um_INCREF(name);
    co->co_name = name;
    co->co_firstlineno = firstlineno;
    Um_INCREF(lnotab);
    co->co_lnotab = lnotab;
    // code_dealloc hands this pointer to _UmQuick_Free, so it needs a defined value from the
    // start.
    co->co_quick = nullptr;
    // CO_NOFREE says what the tuples hold, whatever the flags given say: a
    // frame of code without it gets its cells made, and calls hand frames
    // without cells only to code that has it.
    if (UmTuple_GET_SIZE(freevars) == 0 && UmTuple_GET_SIZE(cellvars) == 0)
        co->co_flags |= CO_NOFREE;
    else
        co->co_flags &= ~CO_NOFREE;
    return co;
}

// A new tuple of exact strs with the items of a name tuple: str subclass
// instances become plain strs, anything else is a TypeError.
static UmObject *validate_and_copy_tuple(UmObject *tup) {
    int len = UmTuple_GET_SIZE(tup);
    UmRef newtuple(UmTuple_New(len));
    if (!newtuple)
        return nullptr;
    for (int i = 0; i < len; i++) {
        UmObject *item = UmTuple_GET_ITEM(tup, i);
        if (UmString_CheckExact(item)) {
            // UmTuple_GET_ITEM only lends a reference and UmTuple_SET_ITEM takes one over, so the
            // shared string needs an extra count here.
            Um_INCREF(item);
        } else if (!UmString_Check(item)) {
            UmErr_Format(UmExc_TypeError, "name tuples must contain only strings, not '%.500s'",
                         item->ob_type->tp_name);
            // Leaving early drops newtuple through its UmRef, along with the items stored so far.
            return nullptr;
        } else {
            // Copying by pointer and size keeps null bytes inside the string. The result is
            // already a new reference, so this branch does not increment it.
            item = UmString_FromStringAndSize(UmString_AS_STRING(item), UmString_GET_SIZE(item));
            if (item == nullptr)
                return nullptr;
        }
        UmTuple_SET_ITEM(newtuple.get(), i, item);
    }
    return newtuple.release();
}

static UmObject *code_new(UmTypeObject *, UmObject *args, UmObject *) {
    int argcount, nlocals, stacksize, flags, firstlineno;
    UmObject *code, *consts, *names, *varnames, *filename, *name, *lnotab;
    UmObject *freevars = nullptr, *cellvars = nullptr;
    // The order differs from that of UmCode_New, which takes freevars and cellvars ahead of
    // filename; here they are optional and come last. The bytecode must be a str, which is
    // narrower than the read buffer UmCode_New accepts.
    if (!UmArg_ParseTuple(args, "iiiiSO!O!O!SSiS|O!O!:code", &argcount, &nlocals, &stacksize,
                          &flags, &code, &UmTuple_Type, &consts, &UmTuple_Type, &names,
                          &UmTuple_Type, &varnames, &filename, &name, &firstlineno, &lnotab,
                          &UmTuple_Type, &freevars, &UmTuple_Type, &cellvars))
        return nullptr;
    // Tested here so that the caller gets a ValueError naming the argument; UmCode_New would
    // report the same value as a bad internal call.
    if (argcount < 0) {
        UmErr_SetString(UmExc_ValueError, "code: argcount must not be negative");
        return nullptr;
    }
    if (nlocals < 0) {
        UmErr_SetString(UmExc_ValueError, "code: nlocals must not be negative");
        return nullptr;
    }
    // The copies keep interning away from the caller's name tuples and turn a wrong item into a
    // TypeError before intern_strings could meet it.
    UmRef ournames(validate_and_copy_tuple(names));
    if (!ournames)
        return nullptr;
    UmRef ourvarnames(validate_and_copy_tuple(varnames));
    if (!ourvarnames)
        return nullptr;
    // An omitted tuple becomes an empty one, since UmCode_New refuses null.
    UmRef ourfreevars(freevars != nullptr ? validate_and_copy_tuple(freevars) : UmTuple_New(0));
    if (!ourfreevars)
        return nullptr;
    UmRef ourcellvars(cellvars != nullptr ? validate_and_copy_tuple(cellvars) : UmTuple_New(0));
    if (!ourcellvars)
        return nullptr;
    // UmCode_New takes its own references to the four copies, so the UmRefs can drop theirs on
    // return.
    return (UmObject *)UmCode_New(argcount, nlocals, stacksize, flags, code, consts,
                                  ournames.get(), ourvarnames.get(), ourfreevars.get(),
                                  ourcellvars.get(), filename, name, firstlineno, lnotab);
}

static void code_dealloc(UmObject *self) {
    UmCodeObject *co = (UmCodeObject *)self;
    Um_XDECREF(co->co_code);
    Um_XDECREF(co->co_consts);
    Um_XDECREF(co->co_names);
    Um_XDECREF(co->co_varnames);
    Um_XDECREF(co->co_freevars);
    Um_XDECREF(co->co_cellvars);
    Um_XDECREF(co->co_filename);
    Um_XDECREF(co->co_name);
    Um_XDECREF(co->co_lnotab);
    // Not reference counted like the fields above, so it is released by its own function, before
    // the memory that holds the pointer goes.
    _UmQuick_Free(co->co_quick);
    UmObject_Free(co);
}

static UmObject *code_repr(UmObject *self) {
    UmCodeObject *co = (UmCodeObject *)self;
    const char *filename = "???";
    const char *name = "???";
    // A first line of 0 is shown as -1.
    int lineno = -1;
    if (co->co_firstlineno != 0)
        lineno = co->co_firstlineno;
    if (co->co_filename != nullptr && UmString_Check(co->co_filename))
        filename = UmString_AS_STRING(co->co_filename);
    if (co->co_name != nullptr && UmString_Check(co->co_name))
        name = UmString_AS_STRING(co->co_name);
    // The precisions in the format cap name and filename at 100 and 300 characters, which leaves
    // 100 bytes for the fixed wording, the pointer, the line number and the terminator.
    char buf[500];
    UmOS_snprintf(buf, sizeof buf, "<code object %.100s at %p, file \"%.300s\", line %d>", name,
                  (void *)co, filename, lineno);
    return UmString_FromString(buf);
}

static int code_compare(UmObject *a, UmObject *b) {
    UmCodeObject *co = (UmCodeObject *)a, *cp = (UmCodeObject *)b;
    int cmp = UmObject_Compare(co->co_name, cp->co_name);
    if (cmp)
        return cmp;
    // Stack size, filename and lnotab take no part, so code objects from different files can be
    // equal. The integers are compared rather than subtracted, which could overflow.
    const int diffs[4][2] = {{co->co_argcount, cp->co_argcount},
                             {co->co_nlocals, cp->co_nlocals},
                             {co->co_flags, cp->co_flags},
                             {co->co_firstlineno, cp->co_firstlineno}};
    for (const auto &d : diffs)
        if (d[0] != d[1])
            return d[0] < d[1] ? -1 : 1;
    UmObject *const pairs[6][2] = {{co->co_code, cp->co_code},
                                   {co->co_consts, cp->co_consts},
                                   {co->co_names, cp->co_names},
                                   {co->co_varnames, cp->co_varnames},
                                   {co->co_freevars, cp->co_freevars},
                                   {co->co_cellvars, cp->co_cellvars}};
    for (const auto &p : pairs) {
        cmp = UmObject_Compare(p[0], p[1]);
        if (cmp)
            return cmp;
    }
    return 0;
}

static long code_hash(UmObject *self) {
    UmCodeObject *co = (UmCodeObject *)self;
    UmObject *const parts[7] = {co->co_name,     co->co_code,     co->co_consts,
                                co->co_names,    co->co_varnames, co->co_freevars,
                                co->co_cellvars};
    // The parts are combined by exclusive or, so equal hashes cancel: when freevars and cellvars
    // are both empty tuples, the two contribute nothing together.
    unsigned long h = 0;
    for (UmObject *p : parts) {
        long x = UmObject_Hash(p);
        // One unhashable part, such as a list among the constants, makes the whole code object
        // unhashable.
        if (x == -1)
            return -1;
        h ^= (unsigned long)x;
    }
    // The first line number is compared but not hashed. Equal objects still hash alike, and
    // objects that differ only in that line merely collide.
    h ^= (unsigned long)co->co_argcount ^ (unsigned long)co->co_nlocals ^
         (unsigned long)co->co_flags;
    long result = (long)h;
    // -1 is kept for errors, so a computed -1 becomes -2.
    return result == -1 ? -2 : result;
}

// The field name doubles as the attribute name, so renaming a struct field renames the attribute
// too.
#define CODE_MEMBER(field, type) \
    {#field, type, offsetof(UmCodeObject, field), READONLY, nullptr}

// The entries are read-only because the hash and the comparison depend on these fields. The null
// entry ends the table.
static UmMemberDef code_memberlist[] = {
    CODE_MEMBER(co_argcount, T_INT),
    CODE_MEMBER(co_nlocals, T_INT),
    CODE_MEMBER(co_stacksize, T_INT),
    CODE_MEMBER(co_flags, T_INT),
    CODE_MEMBER(co_code, T_OBJECT),
    CODE_MEMBER(co_consts, T_OBJECT),
    CODE_MEMBER(co_names, T_OBJECT),
    CODE_MEMBER(co_varnames, T_OBJECT),
    CODE_MEMBER(co_freevars, T_OBJECT),
    CODE_MEMBER(co_cellvars, T_OBJECT),
    CODE_MEMBER(co_filename, T_OBJECT),
    CODE_MEMBER(co_name, T_OBJECT),
    CODE_MEMBER(co_firstlineno, T_INT),
    CODE_MEMBER(co_lnotab, T_OBJECT),
    {nullptr, 0, 0, 0, nullptr},
};

static const char code_doc[] =
    "code(argcount, nlocals, stacksize, flags, codestring, constants, names,\n"
    "      varnames, filename, name, firstlineno, lnotab[, freevars[, cellvars]])\n"
    "\n"
    "Create a code object.  Not for the faint of heart.";

// UM_TPFLAGS_BASETYPE is not set, which fits code_new ignoring its type argument and code_dealloc
// freeing with UmObject_Free directly.
UmTypeObject UmCode_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "code",
    .tp_basicsize = sizeof(UmCodeObject),
    .tp_itemsize = 0,
    .tp_dealloc = code_dealloc,
    .tp_compare = code_compare,
    .tp_repr = code_repr,
    .tp_hash = code_hash,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_doc = code_doc,
    .tp_members = code_memberlist,
    .tp_new = code_new,
};
