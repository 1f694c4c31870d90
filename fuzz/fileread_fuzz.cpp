// File reading over arbitrary bytes. The bytes become a file that is read
// in binary and in universal-newline mode by every reader: read(),
// readline() with and without a size, iteration, readlines(), and the
// native universal-newline line reader. Each way must give back the same
// text: the bytes themselves in binary mode, the bytes with CR LF and CR
// turned into LF in universal mode (and the newline kinds seen).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Umbrix.h"

namespace {

std::string path;

void check(bool ok) {
    if (!ok)
        std::abort();
}

std::string take_str(UmObject *v) {
    check(v != nullptr && UmString_Check(v));
    std::string s(UmString_AS_STRING(v), (size_t)UmString_GET_SIZE(v));
    Um_DECREF(v);
    return s;
}

// The universal-newline translation and the kinds it records.
std::string translate(const std::string &in, int *kinds) {
    std::string out;
    *kinds = 0;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == '\r') {
            if (i + 1 < in.size() && in[i + 1] == '\n') {
                *kinds |= NEWLINE_CRLF;
                i++;
            } else {
                *kinds |= NEWLINE_CR;
            }
            out += '\n';
        } else {
            if (in[i] == '\n')
                *kinds |= NEWLINE_LF;
            out += in[i];
        }
    }
    return out;
}

UmObject *open_file(const char *mode) {
    UmObject *f = UmObject_CallFunction((UmObject *)&UmFile_Type, "(ss)", path.c_str(), mode);
    check(f != nullptr);
    return f;
}

std::string read_all(const char *mode) {
    UmObject *f = open_file(mode);
    std::string s = take_str(UmObject_CallMethod(f, "read", nullptr));
    Um_DECREF(f);
    return s;
}

std::string by_readline(const char *mode, int size) {
    UmObject *f = open_file(mode);
    std::string all;
    for (;;) {
        std::string line = size > 0 ? take_str(UmObject_CallMethod(f, "readline", "(i)", size))
                                    : take_str(UmObject_CallMethod(f, "readline", nullptr));
        if (line.empty())
            break;
        // A whole line ends at its first LF, or at the end of the file.
        size_t nl = line.find('\n');
        check(nl == std::string::npos || nl == line.size() - 1);
        check(size <= 0 || (int)line.size() <= size);
        all += line;
    }
    Um_DECREF(f);
    return all;
}

std::string by_iteration(const char *mode) {
    UmObject *f = open_file(mode);
    UmObject *it = UmObject_GetIter(f);
    check(it != nullptr);
    std::string all;
    while (UmObject *line = UmIter_Next(it))
        all += take_str(line);
    check(!UmErr_Occurred());
    Um_DECREF(it);
    Um_DECREF(f);
    return all;
}

std::string by_readlines(const char *mode, int hint) {
    UmObject *f = open_file(mode);
    UmObject *lines = UmObject_CallMethod(f, "readlines", "(i)", hint);
    check(lines != nullptr && UmList_Check(lines));
    std::string all;
    for (int i = 0; i < UmList_GET_SIZE(lines); i++) {
        UmObject *l = UmList_GET_ITEM(lines, i);
        all.append(UmString_AS_STRING(l), (size_t)UmString_GET_SIZE(l));
    }
    // With a hint the rest is still there to read.
    all += take_str(UmObject_CallMethod(f, "read", nullptr));
    Um_DECREF(lines);
    Um_DECREF(f);
    return all;
}

int newlines_of(const char *mode) {
    UmObject *f = open_file(mode);
    Um_XDECREF(UmObject_CallMethod(f, "read", nullptr));
    int kinds = ((UmFileObject *)f)->f_newlinetypes;
    Um_DECREF(f);
    return kinds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_Initialize();
        char tmpl[] = "/tmp/umfuzz-file-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            return 0;
        close(fd);
        path = tmpl;
        initialised = true;
    }
    if (size == 0 || size > 1 << 16)
        return 0;
    int step = 1 + data[0] % 7;
    std::string bytes((const char *)data + 1, size - 1);
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);

    check(read_all("rb") == bytes);
    check(by_readline("rb", 0) == bytes);
    check(by_readline("rb", step) == bytes);
    check(by_iteration("rb") == bytes);
    check(by_readlines("rb", 0) == bytes);
    check(by_readlines("rb", step) == bytes);

    int kinds;
    std::string text = translate(bytes, &kinds);
    check(read_all("U") == text);
    check(by_readline("U", 0) == text);
    check(by_readline("U", step) == text);
    check(by_iteration("U") == text);
    check(by_readlines("U", 0) == text);
    check(by_readlines("U", step) == text);
    check(newlines_of("U") == kinds);

    // The native reader without a file object; its lines are C strings.
    if (bytes.find('\0') == std::string::npos) {
        fp = fopen(path.c_str(), "rb");
        char buf[64];
        int n = 2 + data[0] % 60;
        std::string all;
        while (Um_UniversalNewlineFgets(buf, n, fp, nullptr) != nullptr)
            all += buf;
        fclose(fp);
        check(all == text);
    }
    UmErr_Clear();
    return 0;
}
