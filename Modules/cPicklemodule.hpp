// What the three source files of the cPickle module share: the opcodes,
// the module's state, the Pdata vector, the pickler and unpickler records
// and the entry points between the files.
#ifndef UM_CPICKLEMODULE_HPP
#define UM_CPICKLEMODULE_HPP

#include "Umbrix.h"
#include "cstringio.h"

#include <cstdio>

namespace cpickle {

// The opcodes of the stream.
enum : unsigned char {
    MARK = '(',
    STOP = '.',
    POP = '0',
    POP_MARK = '1',
    DUP = '2',
    FLOAT = 'F',
    BINFLOAT = 'G',
    INT = 'I',
    BININT = 'J',
    BININT1 = 'K',
    LONG = 'L',
    BININT2 = 'M',
    NONE = 'N',
    PERSID = 'P',
    BINPERSID = 'Q',
    REDUCE = 'R',
    STRING = 'S',
    BINSTRING = 'T',
    SHORT_BINSTRING = 'U',
    UNICODE = 'V',
    BINUNICODE = 'X',
    EMPTY_LIST = ']',
    APPEND = 'a',
    BUILD = 'b',
    GLOBAL = 'c',
    DICT = 'd',
    APPENDS = 'e',
    GET = 'g',
    BINGET = 'h',
    INST = 'i',
    LONG_BINGET = 'j',
    LIST = 'l',
    OBJ = 'o',
    PUT = 'p',
    BINPUT = 'q',
    LONG_BINPUT = 'r',
    SETITEM = 's',
    TUPLE = 't',
    SETITEMS = 'u',
    EMPTY_DICT = '}',
    EMPTY_TUPLE = ')',
    PROTO = 0x80,
    NEWOBJ = 0x81,
    EXT1 = 0x82,
    EXT2 = 0x83,
    EXT4 = 0x84,
    TUPLE1 = 0x85,
    TUPLE2 = 0x86,
    TUPLE3 = 0x87,
    NEWTRUE = 0x88,
    NEWFALSE = 0x89,
    LONG1 = 0x8a,
    LONG4 = 0x8b,
};

constexpr int HIGHEST_PROTOCOL = 2;

// Module state, made once by the initialiser (cPicklemodule.cpp).
extern UmObject *PickleError;
extern UmObject *PicklingError;
extern UmObject *UnpickleableError;
extern UmObject *UnpicklingError;
extern UmObject *BadPickleGet;
extern UmObject *dispatch_table;
extern UmObject *extension_registry;
extern UmObject *inverted_registry;
extern UmObject *extension_cache;
extern UmObject *empty_tuple;
extern UmObject *two_tuple;
extern StringIOEntryRecord *PycStringIO;

extern UmObject *class_str;
extern UmObject *getinitargs_str;
extern UmObject *dict_str;
extern UmObject *getstate_str;
extern UmObject *setstate_str;
extern UmObject *name_str;
extern UmObject *main_str;
extern UmObject *reduce_str;
extern UmObject *reduce_ex_str;
extern UmObject *write_str;
extern UmObject *append_str;
extern UmObject *read_str;
extern UmObject *readline_str;
extern UmObject *copyreg_str;
extern UmObject *dispatch_table_str;
extern UmObject *basicnew_str;

// A growable vector of owned references: the pickler's internal output
// list and the unpickler's value stack.
struct Pdata {
    UmObject_HEAD
    int length;
    int size;
    UmObject **data;
};

extern UmTypeObject PdataType;

inline bool Pdata_Check(UmObject *op) { return op->ob_type == &PdataType; }

// New empty vector, or null with MemoryError.
UmObject *Pdata_New();
// Doubles the capacity; -1 with MemoryError (the capacity then stays 0,
// so later pushes fail the same way).
int Pdata_grow(Pdata *self);
// Releases the items from `clearto` on; a negative position is an
// UnpicklingError "unpickling stack underflow".
int Pdata_clear(Pdata *self, int clearto);
// The items from `start` on, moved into a new tuple or list; a start
// outside the stack is an UnpicklingError "unpickling stack underflow".
UmObject *Pdata_popTuple(Pdata *self, int start);
UmObject *Pdata_popList(Pdata *self, int start);

// Pushes o, taking over the reference (released when the push fails).
inline int Pdata_push(Pdata *self, UmObject *o) {
    if (self->length == self->size && Pdata_grow(self) < 0) {
        Um_DECREF(o);
        return -1;
    }
    self->data[self->length++] = o;
    return 0;
}

// Pushes a new reference to o.
inline int Pdata_append(Pdata *self, UmObject *o) {
    Um_INCREF(o);
    return Pdata_push(self, o);
}

// UnpicklingError "unpickling stack underflow"; -1.
int stack_underflow();

// Raises `type`: the value built from `format` formatted into `message`
// with the str `%` operator, the built value alone when there is no
// message, None when there is neither. Always null.
UmObject *error_format(UmObject *type, const char *message, const char *format, ...);

// Calls func with the one argument o (a new reference, taken over),
// through the cached 1-tuple in *arg_tuple. The tuple is taken out of
// its slot for the call, so a nested call makes its own; it is kept for
// the next call only when the callee kept no reference to it.
UmObject *call_with_arg(UmObject **arg_tuple, UmObject *func, UmObject *o);

// The bytes and length of a str (a unicode in the default encoding); -1
// with TypeError for anything else.
int str_bytes(UmObject *o, const char **p, int *n);

// ---------------------------------------------------------------------------
// The pickler (cPicklemodule_save.cpp)

struct Picklerobject;
using write_func_t = int (*)(Picklerobject *, const char *, int);

struct Picklerobject {
    UmObject_HEAD
    FILE *fp;
    UmObject *write;
    UmObject *file;
    UmObject *memo;
    UmObject *arg;
    UmObject *pers_func;
    UmObject *inst_pers_func;
    int proto;
    int bin;
    int fast;
    int nesting;
    write_func_t write_func;
    char *write_buf;
    int buf_size;
    UmObject *dispatch_table;
    int fast_container;
    UmObject *fast_memo;
};

extern UmTypeObject Picklertype;

// A new pickler writing to `file` (null: the internal list) in protocol
// `proto` (negative: the highest).
Picklerobject *newPicklerobject(UmObject *file, int proto);
// Writes one whole pickle of ob (header, object, end) and flushes. 0/-1.
int dump(Picklerobject *self, UmObject *ob);

// ---------------------------------------------------------------------------
// The unpickler (cPicklemodule_load.cpp)

struct Unpicklerobject;

struct Unpicklerobject {
    UmObject_HEAD
    FILE *fp;
    UmObject *file;
    UmObject *readline;
    UmObject *read;
    UmObject *memo;
    UmObject *arg;
    Pdata *stack;
    UmObject *pers_func;
    UmObject *last_string;
    int *marks;
    int num_marks;
    int marks_size;
    int (*read_func)(Unpicklerobject *, char **, int);
    int (*readline_func)(Unpicklerobject *, char **);
    int buf_size;
    char *buf;
    UmObject *find_class;
    // Set while load or noload runs: the stack and marks belong to that
    // run, so a hook may not start another on the same unpickler.
    int busy;
};

extern UmTypeObject Unpicklertype;

// A new unpickler reading from f.
Unpicklerobject *newUnpicklerobject(UmObject *f);
// Reads one pickle: a new reference to its object, or null.
UmObject *load(Unpicklerobject *self);

}  // namespace cpickle

#endif  // UM_CPICKLEMODULE_HPP
