/*
 * Supplies the objects and scoped helpers that the runtime tests share. Small types written
 * against the C API wrap a C++ function, append written text to a string, or carry a number
 * through the number, mapping and call slots, and the make functions create them. The scoped
 * classes build on these: a captured stream is a collector put in place of a system stream, and a
 * warnings hook is a callable stored as warn. Both undo their change when they go out of scope, so
 * they must be destroyed in the reverse order of their creation.
 */
#include "runtime_support.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// The function lives on the heap and belongs to the object. The object's own memory comes from the
// runtime, which runs no C++ constructor or destructor.
struct CallableObject {
    UmObject_HEAD
    TestFunction *fn;
};

// The function must go first, because the pointer to it is stored in the memory released next.
void callable_dealloc(UmObject *self) {
    delete ((CallableObject *)self)->fn;
    UmObject_Free(self);
}

// Hands the argument tuple straight to the C++ function and returns its result. Keyword arguments
// are ignored.
UmObject *callable_call(UmObject *self, UmObject *args, UmObject *) {
    return (*((CallableObject *)self)->fn)(args);
}

UmTypeObject Callable_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "testcallable",
    .tp_basicsize = sizeof(CallableObject),
    .tp_dealloc = callable_dealloc,
    .tp_call = callable_call,
    .tp_flags = UM_TPFLAGS_DEFAULT,
};

// The string behind text belongs to whoever made the collector, so it is not touched here.
void collector_dealloc(UmObject *self) { UmObject_Free(self); }

// Appends by length, so null bytes in the written text are kept. Anything but a string is refused
// with the parser's error.
UmObject *collector_write(UmObject *self, UmObject *args) {
    UmObject *s;
    if (!UmArg_ParseTuple(args, "S:write", &s))
        return nullptr;
    ((CollectorObject *)self)->text->append(UmString_AS_STRING(s), UmString_GET_SIZE(s));
    Um_RETURN_NONE;
}

UmMethodDef collector_methods[] = {
    {"write", collector_write, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

UmTypeObject Collector_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "collector",
    .tp_basicsize = sizeof(CollectorObject),
    .tp_dealloc = collector_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_methods = collector_methods,
};

// Weak references are cleared while the object's memory is still valid, and only then is it freed.
// The counter lets a test see that the object really died.
void target_dealloc(UmObject *self) {
    ++target_deaths;
    if (((Target *)self)->weakreflist != nullptr)
        UmObject_ClearWeakRefs(self);
    UmObject_Free(self);
}

// Either side may be the plain integer, as in 3 + target, so each operand is checked on its own.
// One error check after both conversions covers the two of them.
UmObject *target_add(UmObject *a, UmObject *b) {
    long x = a->ob_type == &Target_Type ? ((Target *)a)->value : UmInt_AsLong(a);
    long y = b->ob_type == &Target_Type ? ((Target *)b)->value : UmInt_AsLong(b);
    if (UmErr_Occurred())
        return nullptr;
    return UmInt_FromLong(x + y);
}

int target_length(UmObject *self) { return (int)((Target *)self)->value; }

// Returns the sum of the value and the key, so a target of 10 indexed with 5 gives 15 and the
// result shows that the key arrived.
UmObject *target_item(UmObject *self, UmObject *key) {
    return UmInt_FromLong(((Target *)self)->value + UmInt_AsLong(key));
}

UmObject *target_call(UmObject *self, UmObject *, UmObject *) {
    return UmInt_FromLong(((Target *)self)->value);
}

UmNumberMethods target_as_number = {
    .nb_add = target_add,
};

UmMappingMethods target_as_mapping = {
    .mp_length = target_length,
    .mp_subscript = target_item,
};

}  // namespace

// Goes up by one for each target freed and is not reset here.
int target_deaths = 0;

UmTypeObject Target_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .tp_name = "target",
    .tp_basicsize = sizeof(Target),
    .tp_dealloc = target_dealloc,
    .tp_as_number = &target_as_number,
    .tp_as_mapping = &target_as_mapping,
    .tp_call = target_call,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_CHECKTYPES,
    .tp_weaklistoffset = offsetof(Target, weakreflist),
};

// Moves the function into the new object, which keeps it until the last reference is gone. If the
// object cannot be created, null is returned and nothing is allocated for the function.
UmObject *make_callable(TestFunction fn) {
    CallableObject *c = (CallableObject *)_UmObject_New(&Callable_Type);
    if (c != nullptr)
        c->fn = new TestFunction(std::move(fn));
    return (UmObject *)c;
}

UmObject *make_collector(std::string *sink) {
    // The type is readied on first use, since its method table must be in place before write can
    // be looked up. A dictionary that is already there means this has been done.
    if (Collector_Type.tp_dict == nullptr && UmType_Ready(&Collector_Type) < 0)
        return nullptr;
    CollectorObject *c = (CollectorObject *)_UmObject_New(&Collector_Type);
    if (c != nullptr)
        c->text = sink;
    return (UmObject *)c;
}

// Both fields are set by hand, because target_dealloc reads weakreflist and would take a stray
// value for a real list.
UmObject *make_target(long value) {
    Target *t = (Target *)_UmObject_New(&Target_Type);
    if (t != nullptr) {
        t->value = value;
        t->weakreflist = nullptr;
    }
    return (UmObject *)t;
}

SysStreamCapture::SysStreamCapture(const char *name) : name_(name) {
    saved_ = UmSys_GetObject(name);
    // Replacing the entry may drop the system's own reference to the old stream, so one is held
    // here until the destructor puts the stream back.
    Um_XINCREF(saved_);
    // The collector stores the address of text_, so it must not be written to once this object is
    // gone.
    UmRef c(make_collector(&text_));
    UmSys_SetObject(name, c.get());
}

SysStreamCapture::~SysStreamCapture() {
    UmSys_SetObject(name_, saved_);
    Um_XDECREF(saved_);
}

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/umrt-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be an array
    // that can be changed.
    char *d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "/tmp";
}

ScratchDir::~ScratchDir() {
    DIR *d = opendir(dir_.c_str());
    if (d != nullptr) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                unlink(path(n).c_str());
        }
        closedir(d);
    }
    // rmdir works only on an empty directory, which is why the files are removed first.
    rmdir(dir_.c_str());
}

// Binary mode stores the bytes exactly as given. A file that cannot be opened is passed over
// without an error.
void ScratchDir::write(const std::string &name, const std::string &bytes) const {
    FILE *fp = fopen(path(name).c_str(), "wb");
    if (fp != nullptr) {
        fwrite(bytes.data(), 1, bytes.size(), fp);
        fclose(fp);
    }
}

// Reads in blocks until nothing more comes. A file that cannot be opened gives an empty string,
// the same as an empty file.
std::string ScratchDir::read(const std::string &name) const {
    std::string out;
    FILE *fp = fopen(path(name).c_str(), "rb");
    if (fp != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            out.append(buf, n);
        fclose(fp);
    }
    return out;
}

// Copies by length, so null bytes inside survive. Null and other types give a marker text, which
// makes a comparison fail instead of crashing the test.
std::string str_of(UmObject *o) {
    if (o == nullptr || !UmString_Check(o))
        return "<not str>";
    return std::string(UmString_AS_STRING(o), UmString_GET_SIZE(o));
}

WarningsHook::WarningsHook(Handler fn) {
    module_ = UmModule_GetWarningsModule();
    if (module_ == nullptr) {
        // Without a warnings module there is nothing to hang the hook on, so an empty one is
        // registered and then looked up again.
        UmRef m(UmModule_New("warnings"));
        UmDict_SetItemString(UmSys_GetObject("modules"), "warnings", m.get());
        module_ = UmModule_GetWarningsModule();
    }
    // The handler is copied into the callable, which may outlive the constructor's parameter. It
    // receives the message as text and the category as the object itself.
    UmRef warn(make_callable([fn](UmObject *args) -> UmObject * {
        return fn(str_of(UmTuple_GET_ITEM(args, 0)), UmTuple_GET_ITEM(args, 1));
    }));
    if (module_ != nullptr)
        UmDict_SetItemString(UmModule_GetDict(module_), "warn", warn.get());
}

// Deletes the name warn, which ends the hook, but leaves the module registered.
WarningsHook::~WarningsHook() {
    if (module_ != nullptr)
        UmDict_DelItemString(UmModule_GetDict(module_), "warn");
}
