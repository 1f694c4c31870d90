/*
 * Reads and writes whole files in binary and runs shell commands for the zlib tests.
 */
#include "zlibtest.h"

#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace zlibtest {

// Defined here so that the header, whose inline constructor calls it, needs no unistd.h.
void TempFile::close_fd(int fd) { close(fd); }

bool write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int run(const std::string &command) {
    int status = std::system(command.c_str());
    // A command killed by a signal has no exit status and counts as -1.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace zlibtest
