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
    END = '.',
    DROP = '0',
    DROP_TO_MARK = '1',
    COPY_TOP = '2',
    FLOAT_TEXT = 'F',
    FLOAT_BE8 = 'G',
    INT_TEXT = 'I',
    INT_LE4 = 'J',
    INT_U1 = 'K',
    LONG_TEXT = 'L',
    INT_U2 = 'M',
    PUSH_NONE = 'N',
    PERSID_TEXT = 'P',
    PERSID_STACK = 'Q',
    CALL = 'R',
    STR_QUOTED = 'S',
    STR_LEN4 = 'T',
    STR_LEN1 = 'U',
    UNICODE_ESCAPED = 'V',
    UNICODE_UTF8 = 'X',
    PUSH_EMPTY_LIST = ']',
    LIST_ADD = 'a',
    SET_STATE = 'b',
    GLOBAL_REF = 'c',
    DICT_FROM_MARK = 'd',
    LIST_ADD_MANY = 'e',
    MEMO_GET_TEXT = 'g',
    MEMO_GET1 = 'h',
    INSTANCE_TEXT = 'i',
    MEMO_GET4 = 'j',
    LIST_FROM_MARK = 'l',
    INSTANCE_STACK = 'o',
    MEMO_PUT_TEXT = 'p',
    MEMO_PUT1 = 'q',
    MEMO_PUT4 = 'r',
    DICT_SET = 's',
    TUPLE_FROM_MARK = 't',
    DICT_SET_MANY = 'u',
    PUSH_EMPTY_DICT = '}',
    PUSH_EMPTY_TUPLE = ')',
    PROTOCOL = 0x80,
    NEWOBJ = 0x81,
    EXT_1 = 0x82,
    EXT_2 = 0x83,
    EXT_4 = 0x84,
    TUPLE_OF_1 = 0x85,
    TUPLE_OF_2 = 0x86,
    TUPLE_OF_3 = 0x87,
    PUSH_TRUE = 0x88,
    PUSH_FALSE = 0x89,
    LONG_LEN1 = 0x8a,
    LONG_LEN4 = 0x8b,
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
extern StringIOEntryRecord *stringio_record;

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

inline bool pdata_check(UmObject *op) { return op->ob_type == &PdataType; }

// New empty vector, or null with MemoryError.
UmObject *pdata_new();
// Doubles the capacity; -1 with MemoryError (the capacity then stays 0,
// so later pushes fail the same way).
int pdata_grow(Pdata *self);
// Releases the items from `clearto` on; a negative position is an
// UnpicklingError "unpickling stack underflow".
int pdata_clear(Pdata *self, int clearto);
// The items from `start` on, moved into a new tuple or list; a start
// outside the stack is an UnpicklingError "unpickling stack underflow".
UmObject *pdata_pop_tuple(Pdata *self, int start);
UmObject *pdata_pop_list(Pdata *self, int start);

// Pushes o, taking over the reference (released when the push fails).
inline int pdata_push(Pdata *self, UmObject *o) {
    if (self->length == self->size && pdata_grow(self) < 0) {
        Um_DECREF(o);
        return -1;
    }
    self->data[self->length++] = o;
    return 0;
}

// Pushes a new reference to o.
inline int pdata_append(Pdata *self, UmObject *o) {
    Um_INCREF(o);
    return pdata_push(self, o);
}

// UnpicklingError "unpickling stack underflow"; -1.
int stack_underflow();

// Raises `type`: the value built from `format` formatted into `message`
// with the str `%` operator, the built value alone when there is no
// message, None when there is neither. Always null.
UmObject *pickle_error_format(UmObject *type, const char *message, const char *format, ...);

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

struct Pickler;
using write_func_t = int (*)(Pickler *, const char *, int);

struct Pickler {
    UmObject_HEAD
    FILE *fp;
    UmObject *write_method;
    UmObject *file;
    UmObject *memo;
    UmObject *arg_tuple;
    UmObject *persistent_id;
    UmObject *inst_persistent_id;
    int protocol;
    int binary;
    int fast;
    int nesting;
    write_func_t write_func;
    char *write_buf;
    int buf_size;
    UmObject *dispatch_table;
    int fast_depth;
    UmObject *fast_memo;
};

extern UmTypeObject Picklertype;

// A new pickler writing to `file` (null: the internal list) in protocol
// `proto` (negative: the highest).
Pickler *new_pickler(UmObject *file, int proto);
// Writes one whole pickle of ob (header, object, end) and flushes. 0/-1.
int dump(Pickler *self, UmObject *ob);

// ---------------------------------------------------------------------------
// The unpickler (cPicklemodule_load.cpp)

struct Unpickler;

struct Unpickler {
    UmObject_HEAD
    FILE *fp;
    UmObject *file;
    UmObject *readline_method;
    UmObject *read_method;
    UmObject *memo;
    UmObject *arg_tuple;
    Pdata *stack;
    UmObject *persistent_load;
    UmObject *last_string;
    int *marks;
    int num_marks;
    int marks_size;
    int (*read_func)(Unpickler *, char **, int);
    int (*readline_func)(Unpickler *, char **);
    int buf_size;
    char *buf;
    UmObject *find_global;
    // Set while load or noload runs: the stack and marks belong to that
    // run, so a hook may not start another on the same unpickler.
    int busy;
};

extern UmTypeObject Unpicklertype;

// A new unpickler reading from f.
Unpickler *new_unpickler(UmObject *f);
// Reads one pickle: a new reference to its object, or null.
UmObject *unpickler_load(Unpickler *self);

}  // namespace cpickle

#endif  // UM_CPICKLEMODULE_HPP
