// Helpers of the zipimport tests: a scratch directory with files, archives
// made from them by Info-ZIP's zip, the fields of the archive records for
// damaging them, and calls of the importer.
#ifndef ZIPTEST_H
#define ZIPTEST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "umtest_env.h"

namespace ziptest {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes dir/name (making the directories in name).
    void write(const std::string &name, const std::string &data) const;
    // Runs zip in the directory: zip -q -X OPTIONS ARCHIVE NAMES...; the
    // archive's full path, or "" when zip failed.
    std::string zip(const std::string &archive, const std::vector<std::string> &names,
                    const std::string &options = "") const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
int run(const std::string &command);

// The path in the form scripts use: '/' turned into '\\'.
std::string dos_path(const std::string &host);

uint32_t get_u32(const std::string &s, size_t at);
uint16_t get_u16(const std::string &s, size_t at);
void put_u32(std::string &s, size_t at, uint32_t v);
void put_u16(std::string &s, size_t at, uint16_t v);

// Offsets of the records of an archive without a comment.
struct Layout {
    size_t end;                      // the end-of-central-directory record
    size_t directory;                // the first central-directory record
    std::vector<size_t> central;     // every central-directory record
    std::vector<size_t> local;       // their local headers, in the same order
};
Layout layout_of(const std::string &archive);

// Borrowed reference to the zipimport module.
UmObject *zipimport_module();

// zipimporter(path): a new importer, or null with the error left set.
UmObject *importer(const std::string &path);

// The bytes of a str (a failure of the test for anything else).
std::string bytes_of(UmObject *o);

}  // namespace ziptest

#endif
