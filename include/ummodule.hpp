// What the built-in modules share (C++ only, not part of the C-level
// interface): the module description read by _UmModule_FromSpec, a scope
// that gives up the interpreter lock around a blocking call, the guard of
// a module's own lock, and an output str that grows as a library writes
// into it.
#ifndef UM_UMMODULE_HPP
#define UM_UMMODULE_HPP

#include "Umbrix.h"

#include <span>

// A type the module readies (once per process) and, when `name` is set,
// publishes under that name.
struct UmModuleType {
    const char *name;
    UmTypeObject *type;
};

// An exception class made once per process and kept in *slot, so that a
// second initialisation of the module publishes the same class again.
// `qualname` is the dotted name given to UmErr_NewException ("zlib.error");
// `base` points at the variable that holds the base class (null: Exception);
// `attr` is the name in the module (null: not published).
struct UmModuleException {
    const char *attr;
    const char *qualname;
    UmObject **slot;
    UmObject **base = nullptr;
};

struct UmIntConstant {
    const char *name;
    long value;
};

struct UmStringConstant {
    const char *name;
    const char *value;
};

// A float constant, added from an init hook by _UmModule_AddFloatConstants
// (the description has no group of its own for them).
struct UmFloatConstant {
    const char *name;
    double value;
};

// What a failed step of a group does to the rest of the initialisation.
enum class UmInitRule {
    stop,      // end the initialisation with the error set
    carry_on,  // go on with the next item; the error stays as it is
};

// A module read by one function. The steps run in this order, each group
// under its rule:
//   1. ready `types` (those already ready are left alone)     always stop
//   2. create the module (Um_InitModule4, API version 1012)   always stop
//   3. publish the named `types`                             types_rule
//   4. make and publish `exceptions`                         exceptions_rule
//   5. add `int_constants`, then `string_constants`, in order constants_rule
//   6. call `init` with the module for whatever remains      its result
struct UmModuleSpec {
    const char *name;
    const char *doc = nullptr;
    UmMethodDef *methods = nullptr;
    std::span<const UmModuleType> types = {};
    std::span<const UmModuleException> exceptions = {};
    std::span<const UmIntConstant> int_constants = {};
    std::span<const UmStringConstant> string_constants = {};
    // Returns 0, or -1 to end the initialisation (the error set).
    int (*init)(UmObject *module) = nullptr;
    UmInitRule types_rule = UmInitRule::stop;
    UmInitRule exceptions_rule = UmInitRule::stop;
    UmInitRule constants_rule = UmInitRule::stop;
};

// Creates (or finds) the module described by `spec` and fills it. Returns
// the module (borrowed: sys.modules holds it), or null when a step under
// the `stop` rule failed; errors left by `carry_on` steps stay set either
// way, and the table's caller counts them as a failed initialisation.
UmObject *_UmModule_FromSpec(const UmModuleSpec &spec);

// Adds every constant of `table` to `module` in order under `rule`. 0, or
// -1 when a store failed (after the whole table under carry_on).
int _UmModule_AddIntConstants(UmObject *module, std::span<const UmIntConstant> table,
                              UmInitRule rule = UmInitRule::stop);

// The same for float constants.
int _UmModule_AddFloatConstants(UmObject *module, std::span<const UmFloatConstant> table,
                                UmInitRule rule = UmInitRule::stop);

// An int when the value fits a native long, else a long: host values that
// are wider than the platform's 32 bits are never truncated.
inline UmObject *um_int_or_long(long long v) {
    if (v >= LONG_MIN && v <= LONG_MAX)
        return UmInt_FromLong(static_cast<long>(v));
    return UmLong_FromLongLong(v);
}

// Gives up the interpreter lock for the life of the scope and takes it
// back at its end; errno set by the blocking call survives the retake.
// Nothing in the scope may touch an object.
class UmUnlockedScope {
public:
    UmUnlockedScope() : saved_(UmEval_SaveThread()) {}
    ~UmUnlockedScope() { UmEval_RestoreThread(saved_); }
    UmUnlockedScope(const UmUnlockedScope &) = delete;
    UmUnlockedScope &operator=(const UmUnlockedScope &) = delete;

private:
    UmThreadState *saved_;
};

// Runs `call` (a blocking platform or library call that touches no
// object) with the interpreter lock released, and returns its result.
template <typename Call>
auto um_without_lock(Call call) {
    UmUnlockedScope unlocked;
    return call();
}

// Holds a module's own lock for the life of the scope. The lock is waited
// for with the interpreter lock released, so that a thread that holds it
// inside a library call can finish and give it back.
class UmModuleLockGuard {
public:
    explicit UmModuleLockGuard(UmThreadLock lock) : lock_(lock) {
        UmUnlockedScope unlocked;
        UmThread_AcquireLock(lock_, WAIT_LOCK);
    }
    ~UmModuleLockGuard() { UmThread_ReleaseLock(lock_); }
    UmModuleLockGuard(const UmModuleLockGuard &) = delete;
    UmModuleLockGuard &operator=(const UmModuleLockGuard &) = delete;

private:
    UmThreadLock lock_;
};

// A str that a library writes into: made at a first size, grown by the
// caller's rule while the library asks for room, and cut to the bytes
// produced at the end. Owns its str until `finish` hands it over.
class UmOutputBuffer {
public:
    // Check ok() after construction: false with MemoryError set.
    explicit UmOutputBuffer(int size);
    ~UmOutputBuffer() { Um_XDECREF(str_); }
    UmOutputBuffer(const UmOutputBuffer &) = delete;
    UmOutputBuffer &operator=(const UmOutputBuffer &) = delete;

    bool ok() const { return str_ != nullptr; }
    char *data() const { return UmString_AS_STRING(str_); }
    int size() const { return UmString_GET_SIZE(str_); }

    // Resizes to `new_size` (more than size()), keeping the bytes written.
    // 0, or -1 with MemoryError; the buffer is then released (ok() false).
    int grow_to(long long new_size);
    // Doubles the size, never past `cap` when cap > 0. 0, or -1 with
    // MemoryError when it cannot grow (at the cap or past INT_MAX).
    int grow_doubling(int cap = 0);
    // The str cut to its first `used` bytes (a new reference; the buffer
    // is left empty), or null with the resize error.
    UmObject *finish(int used);

private:
    UmObject *str_;
};

#endif  // UM_UMMODULE_HPP
