/*
 * Builds zip archives in a scratch directory through shell commands, reads and patches their
 * little-endian record fields, and calls the importer. ScratchDir creates its input files with
 * write_file and its archives with run. layout_of turns an archive's bytes into record offsets,
 * which are the positions the get_ and put_ functions take. Paths go to the shell inside single
 * quotes, so a name must not contain one.
 */
#include "ziptest.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ziptest {

ScratchDir::ScratchDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array, and path_ is
    // copied from it only afterwards.
    char name[] = "/tmp/umzipXXXXXX";
    if (mkdtemp(name) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
}

ScratchDir::~ScratchDir() { run("rm -rf '" + path_ + "'"); }

void ScratchDir::write(const std::string &name, const std::string &data) const {
    std::string full = path_ + "/" + name;
    // The joined path contains at least the slash added above, so rfind finds one; for the name
    // "a/b" the directory made is path_/a.
    size_t slash = full.rfind('/');
    run("mkdir -p '" + full.substr(0, slash) + "'");
    write_file(full, data);
}

std::string ScratchDir::zip(const std::string &archive, const std::vector<std::string> &names,
                            const std::string &options) const {
    // The cd makes zip store the names relative to the directory, and it affects only the child
    // shell. The options are left unquoted so that one string can hold several switches.
    std::string cmd = "cd '" + path_ + "' && zip -q -X " + options + " '" + archive + "'";
    for (const std::string &n : names)
        cmd += " '" + n + "'";
    if (run(cmd) != 0) {
        ADD_FAILURE() << "zip failed: " << cmd;
        return "";
    }
    return path_ + "/" + archive;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

int run(const std::string &command) {
    int status = std::system(command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so a command ended by a signal gives -1.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string dos_path(const std::string &host) {
    std::string s = host;
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

uint32_t get_u32(const std::string &s, size_t at) {
    // Each char goes through uint8_t first, since a negative char would otherwise spread its sign
    // over the higher bytes. The bytes 50 4B 01 02 give 0x02014B50.
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

uint16_t get_u16(const std::string &s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                                 static_cast<uint8_t>(s[at + 1]) << 8);
}

void put_u32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_u16(std::string &s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

Layout layout_of(const std::string &archive) {
    Layout l{};
    // The end record is 22 bytes long when the archive has no comment, and the offset of the
    // directory is at byte 16 of it.
    l.end = archive.size() - 22;
    l.directory = get_u32(archive, l.end + 16);
    size_t pos = l.directory;
    while (pos + 46 <= l.end && get_u32(archive, pos) == 0x02014B50) {
        l.central.push_back(pos);
        l.local.push_back(get_u32(archive, pos + 42));
        // A record is 46 fixed bytes plus its name, extra field and comment; a 5-byte name with
        // neither of the others moves pos by 51.
        pos += 46 + get_u16(archive, pos + 28) + get_u16(archive, pos + 30) +
               get_u16(archive, pos + 32);
    }
    return l;
}

UmObject *zipimport_module() {
    static UmObject *m = UmImport_ImportModule("zipimport");
    return m;
}

UmObject *importer(const std::string &path) {
    UmRef type(UmObject_GetAttrString(zipimport_module(), "zipimporter"));
    if (!type)
        return nullptr;
    return UmObject_CallFunction(type.get(), "(s)", path.c_str());
}

std::string bytes_of(UmObject *o) {
    if (o == nullptr || !UmString_Check(o)) {
        ADD_FAILURE() << "expected a str, got " << (o ? um_repr(o) : um_take_error());
        return "<no str>";
    }
    return std::string(UmString_AS_STRING(o), static_cast<size_t>(UmString_GET_SIZE(o)));
}

}  // namespace ziptest
