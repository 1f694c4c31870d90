// Helpers of the zlib tests: the imported module, calls by name with
// values built from a format, str conversion, test data and running the
// gzip tool and perl's zlib binding on files.
#ifndef ZLIBTEST_H
#define ZLIBTEST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "umtest_env.h"

namespace zlibtest {

// Borrowed reference to the zlib module, imported once.
inline UmObject *zlib_module() {
    static UmObject *m = UmImport_ImportModule("zlib");
    return m;
}

inline UmObject *str(const std::string &s) {
    return UmString_FromStringAndSize(s.data(), static_cast<int>(s.size()));
}

// The bytes of a str result; a null result or another type fails the test
// and gives "<no str>" (the pending error is left for the caller).
inline std::string bytes_of(UmObject *o) {
    if (o == nullptr || !UmString_Check(o)) {
        ADD_FAILURE() << "expected a str, got " << (o ? um_repr(o) : std::string("null"));
        return "<no str>";
    }
    return std::string(UmString_AS_STRING(o), static_cast<size_t>(UmString_GET_SIZE(o)));
}

// A str attribute of an object.
inline std::string attr_bytes(UmObject *o, const char *name) {
    UmRef v(UmObject_GetAttrString(o, name));
    return bytes_of(v.get());
}

// Data that compresses somewhat (text with repetition), `n` bytes.
inline std::string text_data(size_t n) {
    std::string s;
    s.reserve(n);
    unsigned x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "word";
        s += static_cast<char>('a' + (x >> 16) % 26);
        s += (x >> 8) % 7 == 0 ? '\n' : ' ';
    }
    s.resize(n);
    return s;
}

// Bytes that do not compress, `n` of them.
inline std::string noise_data(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

// A temporary file that is removed when the value goes.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/umzlibXXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close_fd(fd);
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    static void close_fd(int fd);
    std::string path_;
};

bool write_file(const std::string &path, const std::string &data);
std::string read_file(const std::string &path);

// Runs a shell command; its exit status (-1 when it could not run).
int run(const std::string &command);

}  // namespace zlibtest

#endif
