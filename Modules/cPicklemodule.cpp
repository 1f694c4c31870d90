// The cPickle module: objects to pickle streams of protocols 0 to 2 and
// back. This file holds the module's state, its functions, the exception
// classes, the Pdata vector shared by writer and reader, and the
// initialiser; the writer is in cPicklemodule_save.cpp and the reader in
// cPicklemodule_load.cpp.
#define UM_SOURCE_FILE "Modules/cPicklemodule"
#include "cPicklemodule.hpp"

#include "ummodule.hpp"
#include "umref.hpp"

#include <climits>
#include <cstdarg>
#include <cstdlib>

namespace cpickle {

// Pickles and unpickles through short-lived Pickler and Unpickler objects: each dump or load call
// makes one over a file or a cStringIO buffer, runs it once and releases it. These globals must be
// filled before that, which initcPickle does: prepare() sets them and puts the exception classes
// in a temporary dict, then fill_module copies that dict into the new module. Pdata is a growable
// array that owns its items, and its pop functions move the references out into a tuple or list.
// Failures are reported as -1 or nullptr with the error set.
UmObject *PickleError;
UmObject *PicklingError;
UmObject *UnpickleableError;
UmObject *UnpicklingError;
UmObject *BadPickleGet;
// These four are null until take_registries fetches them. They are the very objects copy_reg
// holds, so entries added there later are seen here, but rebinding the name in copy_reg is not.
UmObject *dispatch_table;
UmObject *extension_registry;
UmObject *inverted_registry;
UmObject *extension_cache;
UmObject *empty_tuple;
UmObject *two_tuple;
// The cStringIO function table, set at the end of prepare(). dumps and loads call through it for
// their in-memory files.
StringIOEntryRecord *stringio_record;

// Attribute and module names, created once by intern_names and kept, so that lookups need not
// build a string each time.
UmObject *class_str;
UmObject *getinitargs_str;
UmObject *dict_str;
UmObject *getstate_str;
UmObject *setstate_str;
UmObject *name_str;
UmObject *main_str;
UmObject *reduce_str;
UmObject *reduce_ex_str;
UmObject *write_str;
UmObject *append_str;
UmObject *read_str;
UmObject *readline_str;
UmObject *copyreg_str;
UmObject *dispatch_table_str;
UmObject *basicnew_str;

// ---------------------------------------------------------------------------
// Pdata

namespace {

// Releases just the first `length` slots, since those past it hold no references. It also has to
// cope with an object whose array was never allocated: length is 0 then, and free(nullptr) does
// nothing.
void pdata_dealloc(UmObject *op) {
    Pdata *self = reinterpret_cast<Pdata *>(op);
    for (int i = self->length; --i >= 0;)
        Um_DECREF(self->data[i]);
    free(self->data);
    UmObject_Del(op);
}

}  // namespace

UmTypeObject PdataType = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "cPickle.Pdata",
    .tp_basicsize = sizeof(Pdata),
    .tp_itemsize = 0,
    .tp_dealloc = pdata_dealloc,
};

// Returns an empty stack with room for 8 items, as a new reference.
UmObject *pdata_new() {
    Pdata *self = UmObject_New(Pdata, &PdataType);
    if (self == nullptr)
        return nullptr;
    self->size = 8;
    // length and data must both be set before the failure path below drops the object, because
    // pdata_dealloc reads them.
    self->length = 0;
    self->data = static_cast<UmObject **>(malloc(self->size * sizeof(UmObject *)));
    if (self->data == nullptr) {
        self->size = 0;
        Um_DECREF(self);
        return UmErr_NoMemory();
    }
    return reinterpret_cast<UmObject *>(self);
}

// Returns -1 so that int functions can return the call directly; functions that return a pointer
// call it and then return nullptr themselves.
int stack_underflow() {
    UmErr_SetString(UnpicklingError, "unpickling stack underflow");
    return -1;
}

// Doubles the capacity, for example from 8 slots to 16. With 8-byte pointers the byte limit stops
// growth at 2^27 slots: the next step would need 2^31 bytes, one more than INT_MAX. Callers must
// not keep a pointer into data across this call, as realloc may move the array.
int pdata_grow(Pdata *self) {
    // Computed in long long so that the doubling cannot overflow before it is compared with
    // INT_MAX.
    long long bigger = 2LL * self->size;
    long long nbytes = bigger * static_cast<long long>(sizeof(UmObject *));
    if (bigger <= 0 || bigger > INT_MAX || nbytes > INT_MAX) {
        // Items and length stay as they are, so pdata_dealloc still releases everything. A size of
        // 0 also makes a later grow fail, since twice 0 is rejected above.
        self->size = 0;
        UmErr_NoMemory();
        return -1;
    }
    UmObject **p = static_cast<UmObject **>(realloc(self->data, static_cast<size_t>(nbytes)));
    // A failed realloc leaves the old block allocated, so data is overwritten only after this
    // test.
    if (p == nullptr) {
        self->size = 0;
        UmErr_NoMemory();
        return -1;
    }
    self->data = p;
    self->size = static_cast<int>(bigger);
    return 0;
}

// Cuts the stack down to clearto items, releasing from the top: with length 5 and clearto 3, slots
// 4 and 3 go. A clearto at or above the length changes nothing, and a negative one is an
// underflow.
int pdata_clear(Pdata *self, int clearto) {
    if (clearto < 0)
        return stack_underflow();
    if (clearto >= self->length)
        return 0;
    // The length drops first: releasing an item may run code.
    int old = self->length;
    self->length = clearto;
    for (int i = old; --i >= clearto;)
        Um_DECREF(self->data[i]);
    return 0;
}

// Turns the items from start upwards into a tuple, keeping their order: with length 5 and start 2,
// slots 2, 3 and 4 become a 3-tuple and the length becomes 2. A start equal to the length gives an
// empty tuple. If the tuple can't be allocated, the stack is left untouched.
UmObject *pdata_pop_tuple(Pdata *self, int start) {
    if (start < 0 || start > self->length) {
        stack_underflow();
        return nullptr;
    }
    int l = self->length - start;
    UmObject *r = UmTuple_New(l);
    if (r == nullptr)
        return nullptr;
    for (int i = 0; i < l; i++)
        UmTuple_SET_ITEM(r, i, self->data[start + i]);
    // The references moved into the tuple without being counted again, so the stack must give up
    // those slots or they would be released twice.
    self->length = start;
    return r;
}

// The same as pdata_pop_tuple, but it builds a list; the item references move here too.
UmObject *pdata_pop_list(Pdata *self, int start) {
    if (start < 0 || start > self->length) {
        stack_underflow();
        return nullptr;
    }
    int l = self->length - start;
    UmObject *r = UmList_New(l);
    if (r == nullptr)
        return nullptr;
    for (int i = 0; i < l; i++)
        UmList_SET_ITEM(r, i, self->data[start + i]);
    self->length = start;
    return r;
}

// ---------------------------------------------------------------------------
// Helpers

UmObject *pickle_error_format(UmObject *type, const char *message, const char *format, ...) {
    // The arguments are built first. If that or the formatting below fails, the error from the
    // failed step stands in place of `type`.
    UmRef args;
    if (format != nullptr) {
        va_list va;
        va_start(va, format);
        args = UmRef(Um_VaBuildValue(format, va));
        va_end(va);
        if (!args)
            return nullptr;
    }
    UmRef value;
    if (message != nullptr) {
        value = UmRef(UmString_FromString(message));
        if (!value)
            return nullptr;
        // Without arguments the message is used as it is, so a % in it is not treated as a format.
        if (args) {
            value = UmRef(UmString_Format(value.get(), args.get()));
            if (!value)
                return nullptr;
        }
    } else if (args) {
        // With no message, the built arguments themselves become the exception's value.
        value = std::move(args);
    } else {
        UmErr_SetObject(type, Um_None);
        return nullptr;
    }
    UmErr_SetObject(type, value.get());
    return nullptr;
}

// Calls func with the single argument o, reusing the tuple cached in *arg_tuple. It takes over the
// caller's reference to o, even on failure. The cached tuple keeps the last argument alive until
// the next call replaces it.
UmObject *call_with_arg(UmObject **arg_tuple, UmObject *func, UmObject *o) {
    // The slot is emptied while the tuple is in use, so a nested call through the same slot makes
    // its own tuple instead of overwriting this one's argument.
    UmObject *t = *arg_tuple;
    *arg_tuple = nullptr;
    if (t == nullptr) {
        t = UmTuple_New(1);
        if (t == nullptr) {
            Um_DECREF(o);
            return nullptr;
        }
    }
    // A new tuple has null here, hence the XDECREF. The old item is released only after o is in
    // place, because releasing it may run code.
    UmObject *old = UmTuple_GET_ITEM(t, 0);
    UmTuple_SET_ITEM(t, 0, o);
    Um_XDECREF(old);
    // The callable may drop the last other reference to itself.
    Um_INCREF(func);
    UmObject *r = UmObject_Call(func, t, nullptr);
    Um_DECREF(func);
    // The tuple goes back into the cache only if the callee kept no reference to it, as the next
    // call will change it. If a nested call has already refilled the slot, this tuple is dropped.
    if (Um_REFCNT(t) == 1 && *arg_tuple == nullptr)
        *arg_tuple = t;
    else
        Um_DECREF(t);
    return r;
}

// Gives access to a string's bytes without copying, so *p is valid only while o is alive. *p is
// left unset on failure.
int str_bytes(UmObject *o, const char **p, int *n) {
    char *s;
    if (UmString_AsStringAndSize(o, &s, n) < 0)
        return -1;
    *p = s;
    return 0;
}

// ---------------------------------------------------------------------------
// Module functions

namespace {

UmObject *none() { Um_RETURN_NONE; }

const char *const dump_kwlist[] = {"obj", "file", "protocol", nullptr};

UmObject *cpickle_dump(UmObject *, UmObject *args, UmObject *kwds) {
    UmObject *ob, *file;
    int proto = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "OO|i", dump_kwlist, &ob, &file, &proto))
        return nullptr;
    UmRef pickler(reinterpret_cast<UmObject *>(new_pickler(file, proto)));
    if (!pickler)
        return nullptr;
    if (dump(reinterpret_cast<Pickler *>(pickler.get()), ob) < 0)
        return nullptr;
    return none();
}

const char *const dumps_kwlist[] = {"obj", "protocol", nullptr};

UmObject *cpickle_dumps(UmObject *, UmObject *args, UmObject *kwds) {
    UmObject *ob;
    int proto = 0;
    if (!UmArg_ParseTupleAndKeywords(args, kwds, "O|i:dumps", dumps_kwlist, &ob, &proto))
        return nullptr;
    // Declared before the pickler so that it is destroyed after it, on the error paths as well.
    UmRef file(stringio_record->new_output(128));
    if (!file)
        return nullptr;
    UmRef pickler(reinterpret_cast<UmObject *>(new_pickler(file.get(), proto)));
    if (!pickler)
        return nullptr;
    if (dump(reinterpret_cast<Pickler *>(pickler.get()), ob) < 0)
        return nullptr;
    return stringio_record->getvalue(file.get());
}

UmObject *cpickle_load(UmObject *, UmObject *args) {
    UmObject *ob;
    if (!UmArg_ParseTuple(args, "O:load", &ob))
        return nullptr;
    UmRef unpickler(reinterpret_cast<UmObject *>(new_unpickler(ob)));
    if (!unpickler)
        return nullptr;
    return unpickler_load(reinterpret_cast<Unpickler *>(unpickler.get()));
}

UmObject *cpickle_loads(UmObject *, UmObject *args) {
    UmObject *ob;
    if (!UmArg_ParseTuple(args, "S:loads", &ob))
        return nullptr;
    UmRef file(stringio_record->new_input(ob));
    if (!file)
        return nullptr;
    UmRef unpickler(reinterpret_cast<UmObject *>(new_unpickler(file.get())));
    if (!unpickler)
        return nullptr;
    return unpickler_load(reinterpret_cast<Unpickler *>(unpickler.get()));
}

const char *const pickler_kwlist[] = {"file", "protocol", nullptr};
const char *const protocol_kwlist[] = {"protocol", nullptr};

// Pickler(), Pickler(protocol) and Pickler(protocol=n) make a list-based
// pickler; a file, given by position or keyword, makes one that writes to
// it.
UmObject *cpickle_pickler(UmObject *, UmObject *args, UmObject *kwds) {
    UmObject *file = nullptr;
    int proto = 0;
    int nkw = kwds != nullptr ? UmDict_Size(kwds) : 0;
    if (nkw < 0)
        return nullptr;
    if (nkw > 0) {
        // Pickler(protocol=2) has neither a file keyword nor a positional argument, so it takes
        // the list-based form. Pickler(f, protocol=2) has a positional argument and goes to the
        // second form, where a file is required.
        bool has_file = UmDict_GetItemString(kwds, "file") != nullptr;
        if (!has_file && UmTuple_GET_SIZE(args) == 0) {
            if (!UmArg_ParseTupleAndKeywords(args, kwds, "|i:Pickler", protocol_kwlist, &proto))
                return nullptr;
        } else if (!UmArg_ParseTupleAndKeywords(args, kwds, "O|i:Pickler", pickler_kwlist,
                                                &file, &proto)) {
            return nullptr;
        }
    } else if (!UmArg_ParseTuple(args, "|i:Pickler", &proto)) {
        UmErr_Clear();
        proto = 0;
        if (!UmArg_ParseTupleAndKeywords(args, kwds, "O|i:Pickler", pickler_kwlist, &file,
                                         &proto))
            return nullptr;
    }
    return reinterpret_cast<UmObject *>(new_pickler(file, proto));
}

UmObject *cpickle_unpickler(UmObject *, UmObject *args) {
    UmObject *file;
    if (!UmArg_ParseTuple(args, "O:Unpickler", &file))
        return nullptr;
    return reinterpret_cast<UmObject *>(new_unpickler(file));
}

const char dump_doc[] =
    "dump(obj, file, protocol=0) -- Write an object in pickle format to the given file.\n"
    "\n"
    "See the Pickler docstring for the meaning of optional argument proto.";
const char dumps_doc[] =
    "dumps(obj, protocol=0) -- Return a string containing an object in pickle format.\n"
    "\n"
    "See the Pickler docstring for the meaning of optional argument proto.";
const char Pickler_doc[] =
    "Pickler(file, protocol=0) -- Create a pickler.\n"
    "\n"
    "This takes a file-like object for writing a pickle data stream.\n"
    "The optional proto argument tells the pickler to use the given\n"
    "protocol; supported protocols are 0, 1, 2.  The default\n"
    "protocol is 0, to be backwards compatible.  (Protocol 0 is the\n"
    "only protocol that can be written to a file opened in text\n"
    "mode and read back successfully.  When using a protocol higher\n"
    "than 0, make sure the file is opened in binary mode, both when\n"
    "pickling and unpickling.)\n"
    "\n"
    "Protocol 1 is more efficient than protocol 0; protocol 2 is\n"
    "more efficient than protocol 1.\n"
    "\n"
    "Specifying a negative protocol version selects the highest\n"
    "protocol version supported.  The higher the protocol used, the\n"
    "more recent the version of Umbrix needed to read the pickle\n"
    "produced.\n"
    "\n"
    "The file parameter must have a write() method that accepts a single\n"
    "string argument.  It can thus be an open file object, a StringIO\n"
    "object, or any other custom object that meets this interface.\n";

// The functions that accept keywords take a third parameter, which is why they need the cast to
// fit the table's function type.
UmMethodDef cPickle_methods[] = {
    {"dump", UmCFunction_CAST(cpickle_dump), METH_VARARGS | METH_KEYWORDS, dump_doc},
    {"dumps", UmCFunction_CAST(cpickle_dumps), METH_VARARGS | METH_KEYWORDS, dumps_doc},
    {"load", cpickle_load, METH_VARARGS, "load(file) -- Load a pickle from the given file"},
    {"loads", cpickle_loads, METH_VARARGS, "loads(string) -- Load a pickle from the given string"},
    {"Pickler", UmCFunction_CAST(cpickle_pickler), METH_VARARGS | METH_KEYWORDS, Pickler_doc},
    {"Unpickler", cpickle_unpickler, METH_VARARGS, "Unpickler(file) -- Create an unpickler."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Initialisation

// The bodies of PickleError and UnpickleableError, run in the module's
// namespace.
const char pickle_error_body[] =
    "def __init__(self, *args): self.args=args\n"
    "\n"
    "def __str__(self):\n"
    "  return self.args and ('%s' % self.args[0]) or '(what)'\n";
// Shows the type of the rejected object, not its value, so the text doesn't depend on that
// object's own __str__.
const char unpickleable_error_body[] =
    "def __init__(self, *args): self.args=args\n"
    "\n"
    "def __str__(self):\n"
    "  a=self.args\n"
    "  a=a and type(a[0]) or '(what)'\n"
    "  return 'Cannot pickle %s objects' % a\n";

constexpr int kFileInput = 257;

// Makes one exception class (once per process) whose class dict comes
// from running `body` (or is empty), and stores it in d under `attr`.
int make_exception(UmObject **slot, const char *attr, const char *qualname, UmObject *base,
                   const char *body, UmObject *d) {
    if (*slot == nullptr) {
        UmRef classdict(UmDict_New());
        if (!classdict)
            return -1;
        if (body != nullptr) {
            UmRef r(UmRun_String(body, kFileInput, d, classdict.get()));
            if (!r)
                return -1;
        }
        *slot = UmErr_NewException(qualname, base, classdict.get());
        if (*slot == nullptr)
            return -1;
    }
    return UmDict_SetItemString(d, attr, *slot);
}

// Slots that are already filled are skipped, so after a failure part way a later initialisation
// carries on with the remaining ones.
int intern_names() {
    struct {
        UmObject **slot;
        const char *text;
    } names[] = {
        {&class_str, "__class__"},
        {&getinitargs_str, "__getinitargs__"},
        {&dict_str, "__dict__"},
        {&getstate_str, "__getstate__"},
        {&setstate_str, "__setstate__"},
        {&name_str, "__name__"},
        {&main_str, "__main__"},
        {&reduce_str, "__reduce__"},
        {&reduce_ex_str, "__reduce_ex__"},
        {&write_str, "write"},
        {&append_str, "append"},
        {&read_str, "read"},
        {&readline_str, "readline"},
        {&copyreg_str, "copy_reg"},
        {&dispatch_table_str, "dispatch_table"},
        {&basicnew_str, "__basicnew__"},
    };
    for (auto &n : names) {
        if (*n.slot == nullptr) {
            *n.slot = UmString_InternFromString(n.text);
            if (*n.slot == nullptr)
                return -1;
        }
    }
    return 0;
}

// Takes the four registries of copy_reg (kept for the process's life).
int take_registries() {
    // dispatch_table stands for all four: they are either all set or, after a failure, all null.
    if (dispatch_table != nullptr)
        return 0;
    UmRef copyreg(UmImport_ImportModule("copy_reg"));
    if (!copyreg)
        return -1;
    struct {
        UmObject **slot;
        const char *name;
    } tables[] = {
        {&dispatch_table, "dispatch_table"},
        {&extension_registry, "_extension_registry"},
        {&inverted_registry, "_inverted_registry"},
        {&extension_cache, "_extension_cache"},
    };
    for (auto &t : tables) {
        UmObject *v = UmObject_GetAttrString(copyreg.get(), t.name);
        if (v == nullptr) {
            // Clears the ones already taken; otherwise the test at the top would pass next time
            // with some registries still null.
            for (auto &u : tables)
                Um_CLEAR(*u.slot);
            return -1;
        }
        *t.slot = v;
    }
    return 0;
}

// The module-definition dict of this initialisation (steps before the
// module exists), handed to the init hook.
UmObject *definition_dict;

// Runs as the init hook from within _UmModule_FromSpec. A result of -1 means an error is set.
int fill_module(UmObject *module) {
    UmObject *md = UmModule_GetDict(module);
    if (UmModule_AddStringConstant(module, "__version__", "1.71") < 0)
        return -1;
    int pos = 0;
    UmObject *k, *v;
    // k and v are borrowed from definition_dict, which isn't changed during the walk; the
    // insertions go to md.
    while (UmDict_Next(definition_dict, &pos, &k, &v))
        if (UmDict_SetItem(md, k, v) < 0)
            return -1;
    if (UmModule_AddIntConstant(module, "HIGHEST_PROTOCOL", HIGHEST_PROTOCOL) < 0)
        return -1;
    UmRef format_version(UmString_FromString("2.0"));
    UmRef compatible(Um_BuildValue("[sssss]", "1.0", "1.1", "1.2", "1.3", "2.0"));
    if (!format_version || !compatible ||
        UmDict_SetItemString(md, "format_version", format_version.get()) < 0 ||
        UmDict_SetItemString(md, "compatible_formats", compatible.get()) < 0)
        return -1;
    return 0;
}

constexpr UmModuleType types[] = {
    {nullptr, &Unpicklertype},
    {nullptr, &Picklertype},
};

const UmModuleSpec cPickle_module = {
    .name = "cPickle",
    .doc = "Fast native implementation of the pickle module.",
    .methods = cPickle_methods,
    .types = types,
    .init = fill_module,
};

// Everything before the module is created; -1 with the error set.
int prepare(UmObject *d) {
    // Static types are readied once; the READY flag makes a repeated initialisation skip them.
    for (const UmModuleType &t : types) {
        if (t.type->ob_type == nullptr)
            t.type->ob_type = &UmType_Type;
        if (!(t.type->tp_flags & UM_TPFLAGS_READY) && UmType_Ready(t.type) < 0)
            return -1;
    }
    if (intern_names() < 0 || take_registries() < 0)
        return -1;
    if (empty_tuple == nullptr) {
        empty_tuple = UmTuple_New(0);
        if (empty_tuple == nullptr)
            return -1;
    }
    if (two_tuple == nullptr) {
        // The key of extension-registry lookups; it always holds two
        // references (None between lookups), and the collector never
        // needs to see it.
        UmObject *t = Um_BuildValue("(OO)", Um_None, Um_None);
        if (t == nullptr)
            return -1;
        UmObject_GC_UnTrack(t);
        two_tuple = t;
    }
    // Must come before the exceptions are made: their bodies run with d as globals, and
    // UnpickleableError's __str__ finds type() through __builtins__.
    UmRef builtins(UmImport_ImportModule("__builtin__"));
    if (!builtins || UmDict_SetItemString(d, "__builtins__", builtins.get()) < 0)
        return -1;
    // Bases come before the classes derived from them, since each base is read from its global
    // when the call is made. PickleError is the root; PicklingError and UnpicklingError derive
    // from it, and UnpickleableError and BadPickleGet from those two in turn.
    if (make_exception(&PickleError, "PickleError", "cPickle.PickleError", nullptr,
                       pickle_error_body, d) < 0 ||
        make_exception(&PicklingError, "PicklingError", "cPickle.PicklingError", PickleError,
                       nullptr, d) < 0 ||
        make_exception(&UnpickleableError, "UnpickleableError", "cPickle.UnpickleableError",
                       PicklingError, unpickleable_error_body, d) < 0 ||
        make_exception(&UnpicklingError, "UnpicklingError", "cPickle.UnpicklingError",
                       PickleError, nullptr, d) < 0 ||
        make_exception(&BadPickleGet, "BadPickleGet", "cPickle.BadPickleGet", UnpicklingError,
                       nullptr, d) < 0)
        return -1;
    void *capi = UmCObject_Import("cStringIO", "cStringIO_CAPI");
    if (capi == nullptr)
        return -1;
    stringio_record = static_cast<StringIOEntryRecord *>(capi);
    return 0;
}

}  // namespace

}  // namespace cpickle

// Returns nothing, so a failure is seen only through the error left set. d lives until the end of
// this function, long enough for fill_module to copy it, and definition_dict is reset before d is
// released.
extern "C" void initcPickle(void) {
    using namespace cpickle;
    UmRef d(UmDict_New());
    if (!d || prepare(d.get()) < 0)
        return;
    definition_dict = d.get();
    _UmModule_FromSpec(cPickle_module);
    definition_dict = nullptr;
}
