// Fixtures for the runtime tests: a callable running a C++ function, an
// object whose write method collects text (to stand in for sys.stderr), a
// weakly referenceable number-like object, and a scratch directory.
#ifndef RUNTIME_SUPPORT_H
#define RUNTIME_SUPPORT_H

#include <functional>
#include <string>

#include "umtest_env.h"

// A callable object that runs fn on the argument tuple.
using TestFunction = std::function<UmObject *(UmObject *args)>;
UmObject *make_callable(TestFunction fn);

// An object with a write(text) method that appends to `text`.
struct CollectorObject {
    UmObject_HEAD
    std::string *text;
};
UmObject *make_collector(std::string *sink);

// Replaces sys.<name> for the lifetime of the guard (restoring the old
// value after), collecting what is written to it.
class SysStreamCapture {
public:
    explicit SysStreamCapture(const char *name);
    ~SysStreamCapture();
    const std::string &text() const { return text_; }

private:
    const char *name_;
    UmObject *saved_;
    std::string text_;
};

// A weakly referenceable object holding an int; it supports +, len(), [i]
// (returning value + i), and calls (returning value). Deaths are counted.
struct Target {
    UmObject_HEAD
    long value;
    UmObject *weakreflist;
};
extern int target_deaths;
UmObject *make_target(long value);
extern UmTypeObject Target_Type;

// Makes warnings go to fn(message, category) for the lifetime of the guard,
// through the warnings module the interpreter caches (made and registered
// in sys.modules when there is none).
class WarningsHook {
public:
    using Handler = std::function<UmObject *(const std::string &message, UmObject *category)>;
    explicit WarningsHook(Handler fn);
    ~WarningsHook();

private:
    UmObject *module_;
};

// A fresh directory under /tmp, removed with its files at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;

private:
    std::string dir_;
};

// The bytes of a str (or "<not str>").
std::string str_of(UmObject *o);

// Calls a method with a value format; new reference or null.
#define CALL(obj, name, ...) UmObject_CallMethod((obj), (name), __VA_ARGS__)

#endif
