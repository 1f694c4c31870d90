// Fixtures for the container tests: a key type whose hash and equality the
// test controls, a callable that runs a C++ function, and conversions
// between lists of ints and std::vector.
#ifndef CONTAINERS_HELPERS_HPP
#define CONTAINERS_HELPERS_HPP

#include <functional>
#include <string>
#include <vector>

#include "umtest_env.h"

// A key with a chosen hash; keys are equal when their values are. A hook
// may run inside every equality test (to raise or to mutate a container).
struct TestKey {
    UmObject_HEAD
    long value;
    long hash;
};

extern UmTypeObject TestKey_Type;
// Runs before each equality comparison of two TestKeys; a non-zero result
// makes the comparison fail with the error the hook set.
extern std::function<int()> test_key_eq_hook;
extern int test_key_eq_calls;

UmObject *make_key(long value, long hash);

// A callable object running a C++ function on the argument tuple.
using TestFunction = std::function<UmObject *(UmObject *args)>;
UmObject *make_callable(TestFunction fn);

UmObject *int_list(const std::vector<long> &values);
UmObject *int_tuple(const std::vector<long> &values);
// The int items of a list or tuple (other items give LONG_MIN).
std::vector<long> to_longs(UmObject *seq);

// Calls a method by name with the given arguments (references borrowed);
// a new reference or null.
UmObject *call_method(UmObject *obj, const char *name, std::vector<UmObject *> args = {});

// Borrowed small ints are not enough in tables: a new int reference.
inline UmObject *I(long v) { return UmInt_FromLong(v); }

// The class name of the pending exception, which is cleared.
inline std::string error_type() {
    std::string e = um_take_error();
    return e.substr(0, e.find(':'));
}

#endif
