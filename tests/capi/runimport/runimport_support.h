// Fixtures for the marshal and import tests: literal values without the
// compiler, hand-made code objects, and a scratch directory.
#ifndef RUNIMPORT_SUPPORT_H
#define RUNIMPORT_SUPPORT_H

#include <string>

#include "umtest_env.h"
#include "marshal.h"

// The bytes of a str.
std::string bytes_of(UmObject *s);

// A new value from a literal: None, True, False, Ellipsis, StopIteration,
// ints, longs (L), floats, imaginary and complex numbers (1.5+2j), str and
// unicode literals with \x, \u and \\ escapes, str * count, tuples, lists,
// dicts and buffer('...'). Null with SyntaxError for anything else.
UmObject *um_value(const char *text);

// A code object "return None" with the given parameter and local counts
// (locals named x, y, z, ...).
UmObject *make_code(const char *filename, const char *name, int argcount, int nlocals);

// True when actual equals expected, or starts with it when expected ends
// with '*'.
bool text_matches(const std::string &actual, const std::string &expected);

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &root() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes a file (making its directories).
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

private:
    std::string dir_;
};

#endif
