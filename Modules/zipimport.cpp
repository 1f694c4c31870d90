// The zipimport module: the zipimporter type, which start-up puts into
// sys.path_hooks so that modules, packages, compiled code and data are
// imported from Zip archives that stand on the module search path.
//
// An archive's central directory is read once per archive path and kept in
// _zip_directory_cache. Every size and offset taken from the archive is
// checked against the file before it is used: an archive that lies about
// them is refused with ZipImportError. Inside the importer every path uses
// '\\' as its separator; the platform layer translates for the host.
#define UM_SOURCE_FILE "Modules/zipimport"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "graminit.h"
#include "marshal.h"
#include "structmember.h"
#include "umpath.h"
#include "umref.hpp"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

namespace {

constexpr int kMaxPath = 255;
constexpr char kSep = '\\';

// Lengths and signatures of the Zip records read here.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;

// Kind bits of a search-order entry.
constexpr int kIsBytecode = 1;
constexpr int kIsPackage = 2;

struct SearchOrder {
    char suffix[16];
    int type;
};

// Tried in this order for each module name. Module initialisation turns
// the leading '/' of the package entries into '\\', and under -O tries
// ".umo" before ".umc".
SearchOrder zip_search_order[] = {
    {"/__init__.umc", kIsPackage | kIsBytecode},
    {"/__init__.umo", kIsPackage | kIsBytecode},
    {"/__init__.um", kIsPackage},
    {".umc", kIsBytecode},
    {".umo", kIsBytecode},
    {".um", 0},
    {"", 0},
};

UmObject *ZipImportError;
UmObject *zip_directory_cache;

// zlib.decompress once found; the mark stops a second import of zlib from
// inside the first.
UmObject *decompress_func;
bool importing_zlib;

struct ZipImporter {
    UmObject_HEAD
    UmObject *archive;  // str: the archive's path, '\\' separators
    UmObject *prefix;   // str: sub-directory served, with a trailing '\\', or ""
    UmObject *files;    // dict: the archive's directory, shared with the cache
};

extern UmTypeObject ZipImporter_Type;

uint16_t get_u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get_u32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Closes the stream on every path out.
struct FileCloser {
    FILE *fp;
    ~FileCloser() {
        if (fp != nullptr)
            fclose(fp);
    }
};

// Frees the in-memory copy of a central directory on every path out.
struct DirectoryBuffer {
    unsigned char *p;
    ~DirectoryBuffer() { UmMem_Free(p); }
};

// The size of an open stream, or -1.
long long stream_size(FILE *fp) {
    if (fseeko(fp, 0, SEEK_END) != 0)
        return -1;
    off_t size = ftello(fp);
    return size < 0 ? -1 : static_cast<long long>(size);
}

bool read_at(FILE *fp, long long offset, unsigned char *buffer, size_t n) {
    if (offset < 0 || fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return fread(buffer, 1, n, fp) == n;
}

// ---------------------------------------------------------------------------
// The central directory

// A new dict of the archive's members (name -> 8-tuple), or null with
// ZipImportError (or a memory error).
UmObject *read_directory(const char *archive) {
    FILE *fp = UmOS_FOpen(archive, "rb");
    if (fp == nullptr) {
        UmErr_Format(ZipImportError, "can't open Zip file: '%.200s'", archive);
        return nullptr;
    }
    FileCloser closer{fp};

    long long file_size = stream_size(fp);
    // The end record closes the archive, followed only by the archive
    // comment (at most 65535 bytes) whose length it records: the tail that
    // could hold it is read once and searched from the end.
    long long tail_size = file_size < 0 ? 0 : file_size;
    if (tail_size > static_cast<long long>(kEndRecordSize + 65535))
        tail_size = kEndRecordSize + 65535;
    if (file_size < static_cast<long long>(kEndRecordSize)) {
        UmErr_Format(ZipImportError, "can't read Zip file: '%.200s'", archive);
        return nullptr;
    }
    unsigned char *tail = static_cast<unsigned char *>(UmMem_Malloc(static_cast<size_t>(tail_size)));
    if (tail == nullptr) {
        UmErr_NoMemory();
        return nullptr;
    }
    DirectoryBuffer tail_owner{tail};
    long long tail_start = file_size - tail_size;
    if (!read_at(fp, tail_start, tail, static_cast<size_t>(tail_size))) {
        UmErr_Format(ZipImportError, "can't read Zip file: '%.200s'", archive);
        return nullptr;
    }
    const unsigned char *end = nullptr;
    for (long long at = tail_size - static_cast<long long>(kEndRecordSize); at >= 0; at--) {
        const unsigned char *candidate = tail + at;
        if (get_u32(candidate) == kEndSignature &&
            at + static_cast<long long>(kEndRecordSize) + get_u16(candidate + 20) == tail_size) {
            end = candidate;
            break;
        }
    }
    if (end == nullptr) {
        UmErr_Format(ZipImportError, "not a Zip file: '%.200s'", archive);
        return nullptr;
    }
    long long header_position = tail_start + (end - tail);
    long long directory_size = get_u32(end + 12);
    long long directory_offset = get_u32(end + 16);
    // The directory ends where the end record starts; whatever stands in
    // front of the archive (arc_offset) shifts every recorded offset.
    long long directory_start = header_position - directory_size;
    long long arc_offset = directory_start - directory_offset;
    if (directory_start < 0 || arc_offset < 0 || directory_start > INT_MAX) {
        UmErr_Format(ZipImportError, "bad central directory in Zip file: '%.200s'", archive);
        return nullptr;
    }
    // The whole directory is read at once and walked in memory, every
    // record checked against its end.
    size_t directory_length = static_cast<size_t>(directory_size);
    unsigned char *directory = static_cast<unsigned char *>(UmMem_Malloc(directory_length));
    if (directory == nullptr) {
        UmErr_NoMemory();
        return nullptr;
    }
    DirectoryBuffer owner{directory};
    if (!read_at(fp, directory_start, directory, directory_length)) {
        UmErr_Format(ZipImportError, "can't read Zip file: '%.200s'", archive);
        return nullptr;
    }

    UmRef files(UmDict_New());
    if (!files)
        return nullptr;
    const unsigned char *base = directory;
    size_t pos = 0;
    long count = 0;
    while (directory_length - pos >= 4 && get_u32(base + pos) == kCentralSignature) {
        const unsigned char *rec = base + pos;
        size_t left = directory_length - pos;
        if (left < kCentralRecordSize) {
            UmErr_Format(ZipImportError, "bad central directory in Zip file: '%.200s'", archive);
            return nullptr;
        }
        int compress = get_u16(rec + 10);
        int dostime = get_u16(rec + 12);
        int dosdate = get_u16(rec + 14);
        uint32_t crc = get_u32(rec + 16);
        long long data_size = get_u32(rec + 20);
        uint32_t file_size_field = get_u32(rec + 24);
        size_t name_size = get_u16(rec + 28);
        size_t record_size = kCentralRecordSize + name_size + get_u16(rec + 30) + get_u16(rec + 32);
        long long file_offset = static_cast<long long>(get_u32(rec + 42)) + arc_offset;
        if (record_size > left) {
            UmErr_Format(ZipImportError, "bad central directory in Zip file: '%.200s'", archive);
            return nullptr;
        }
        // The member's local header and data lie in front of the directory.
        if (file_offset + static_cast<long long>(kLocalHeaderSize) + data_size > directory_start) {
            UmErr_Format(ZipImportError, "bad directory entry in Zip file: '%.200s'", archive);
            return nullptr;
        }

        char name[kMaxPath + 2];
        size_t n = name_size > kMaxPath + 1 ? kMaxPath + 1 : name_size;
        for (size_t i = 0; i < n; i++) {
            char c = static_cast<char>(rec[kCentralRecordSize + i]);
            name[i] = c == '/' ? kSep : c;
        }
        name[n] = '\0';
        // The entry path: archive + '\\' + name, at most 256 characters.
        char path[kMaxPath + 2];
        UmOS_snprintf(path, sizeof path, "%s%c%s", archive, kSep, name);

        // Member names are plain keys: interning them would keep every name
        // of every archive ever read.
        UmRef key(UmString_FromString(name));
        UmRef t(Um_BuildValue("(siiiiiii)", path, compress, static_cast<int>(data_size),
                              static_cast<int>(file_size_field), static_cast<int>(file_offset),
                              dostime, dosdate, static_cast<int>(crc)));
        if (!key || !t || UmDict_SetItem(files.get(), key.get(), t.get()) < 0)
            return nullptr;
        count++;
        pos += record_size;
    }
    if (Um_VerboseFlag)
        UmSys_WriteStderr("# zipimport: found %ld names in %s\n", count, archive);
    return files.release();
}

// ---------------------------------------------------------------------------
// Members

// A new str with zlib.decompress(data, -15), or null; data is released.
UmObject *decompress_data(UmObject *data) {
    UmRef owned(data);
    if (decompress_func == nullptr && !importing_zlib) {
        importing_zlib = true;
        UmRef zlib(UmImport_ImportModule("zlib"));
        importing_zlib = false;
        if (zlib)
            decompress_func = UmObject_GetAttrString(zlib.get(), "decompress");
        // A missing zlib is tried again at the next call.
        UmErr_Clear();
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# zipimport: zlib %s\n",
                              decompress_func != nullptr ? "available" : "UNAVAILABLE");
    }
    if (decompress_func == nullptr) {
        UmErr_SetString(ZipImportError, "can't decompress data; zlib not available");
        return nullptr;
    }
    return UmObject_CallFunction(decompress_func, "(Oi)", owned.get(), -15);
}

// A new str with the bytes of the member a directory tuple describes, or
// null with the error set.
UmObject *read_entry_data(const char *archive, UmObject *toc_entry) {
    const char *datapath;
    long compress, data_size, file_size, file_offset, dostime, dosdate, crc;
    if (!UmArg_ParseTuple(toc_entry, "slllllll", &datapath, &compress, &data_size, &file_size,
                          &file_offset, &dostime, &dosdate, &crc))
        return nullptr;

    FILE *fp = UmOS_FOpen(archive, "rb");
    if (fp == nullptr) {
        UmErr_Format(UmExc_IOError, "zipimport: can not open file %s", archive);
        return nullptr;
    }
    FileCloser closer{fp};
    long long size = stream_size(fp);
    unsigned char header[kLocalHeaderSize];
    // The directory may have been changed by a script; it is checked again
    // against the file as it is now.
    if (size < 0 || file_offset < 0 || data_size < 0 ||
        static_cast<long long>(file_offset) + static_cast<long long>(kLocalHeaderSize) > size) {
        UmErr_Format(ZipImportError, "bad local file header in %s", archive);
        return nullptr;
    }
    if (!read_at(fp, file_offset, header, sizeof header)) {
        UmErr_SetString(UmExc_IOError, "zipimport: can't read data");
        return nullptr;
    }
    if (get_u32(header) != kLocalSignature) {
        UmErr_Format(ZipImportError, "bad local file header in %s", archive);
        return nullptr;
    }
    long long data_start = static_cast<long long>(file_offset) +
                           static_cast<long long>(kLocalHeaderSize) + get_u16(header + 26) +
                           get_u16(header + 28);
    if (data_start + data_size > size || (compress != 0 && data_size > INT_MAX - 1)) {
        UmErr_Format(ZipImportError, "bad local file header in %s", archive);
        return nullptr;
    }
    int length = static_cast<int>(data_size) + (compress != 0 ? 1 : 0);
    UmRef raw(UmString_FromStringAndSize(nullptr, length));
    if (!raw)
        return nullptr;
    char *buf = UmString_AS_STRING(raw.get());
    if (!read_at(fp, data_start, reinterpret_cast<unsigned char *>(buf),
                 static_cast<size_t>(data_size))) {
        UmErr_SetString(UmExc_IOError, "zipimport: can't read data");
        return nullptr;
    }
    if (compress == 0)
        return raw.release();
    // The library wants one byte of input past the end of a raw stream.
    buf[data_size] = 'Z';
    return decompress_data(raw.release());
}

// ---------------------------------------------------------------------------
// Module search

// The part of a dotted name after its last dot.
const char *get_subname(const char *fullname) {
    const char *dot = strrchr(fullname, '.');
    return dot == nullptr ? fullname : dot + 1;
}

// prefix + name (dots as '\\') into path, which holds kMaxPath + 1 bytes;
// its length, or -1 with ZipImportError. Room for the longest suffix is
// kept.
int make_filename(const char *prefix, const char *name, char *path) {
    size_t len = strlen(prefix);
    if (len + strlen(name) + 13 > kMaxPath) {
        UmErr_SetString(ZipImportError, "path too long");
        return -1;
    }
    memcpy(path, prefix, len);
    char *p = path + len;
    for (; *name != '\0'; name++, p++)
        *p = *name == '.' ? kSep : *name;
    *p = '\0';
    return static_cast<int>(p - path);
}

enum ModuleInfo { MI_ERROR = -1, MI_NOT_FOUND, MI_MODULE, MI_PACKAGE };

bool is_initialised(ZipImporter *self) {
    if (self->archive != nullptr && self->prefix != nullptr && self->files != nullptr &&
        UmString_Check(self->archive) && UmString_Check(self->prefix) &&
        UmDict_Check(self->files))
        return true;
    UmErr_SetString(ZipImportError, "zipimporter object is not initialised");
    return false;
}

ModuleInfo get_module_info(ZipImporter *self, const char *fullname) {
    char path[kMaxPath + 1];
    int len = make_filename(UmString_AS_STRING(self->prefix), get_subname(fullname), path);
    if (len < 0)
        return MI_ERROR;
    for (SearchOrder *zso = zip_search_order; zso->suffix[0] != '\0'; zso++) {
        strcpy(path + len, zso->suffix);
        if (UmDict_GetItemString(self->files, path) != nullptr)
            return (zso->type & kIsPackage) ? MI_PACKAGE : MI_MODULE;
    }
    return MI_NOT_FOUND;
}

// As get_module_info, for a module that must be in the archive: MI_ERROR
// with ZipImportError set when it is not.
ModuleInfo get_present_module_info(ZipImporter *self, const char *fullname) {
    ModuleInfo mi = get_module_info(self, fullname);
    if (mi == MI_NOT_FOUND) {
        UmErr_Format(ZipImportError, "can't find module '%.200s'", fullname);
        return MI_ERROR;
    }
    return mi;
}

// The modification time of the source beside a compiled entry (the
// entry's path without its last character), or 0 when there is none. Never
// fails.
time_t get_mtime_of_source(ZipImporter *self, char *path) {
    size_t len = strlen(path);
    if (len == 0)
        return 0;
    char saved = path[len - 1];
    path[len - 1] = '\0';
    time_t mtime = 0;
    UmObject *toc_entry = UmDict_GetItemString(self->files, path);
    if (toc_entry != nullptr && UmTuple_Check(toc_entry) && UmTuple_GET_SIZE(toc_entry) == 8) {
        long dostime = UmInt_AsLong(UmTuple_GET_ITEM(toc_entry, 5));
        long dosdate = UmInt_AsLong(UmTuple_GET_ITEM(toc_entry, 6));
        if (UmErr_Occurred()) {
            UmErr_Clear();
        } else {
            struct tm stm = {};
            stm.tm_sec = static_cast<int>((dostime & 0x1f) * 2);
            stm.tm_min = static_cast<int>((dostime >> 5) & 0x3f);
            stm.tm_hour = static_cast<int>((dostime >> 11) & 0x1f);
            stm.tm_mday = static_cast<int>(dosdate & 0x1f);
            stm.tm_mon = static_cast<int>(((dosdate >> 5) & 0x0f) - 1);
            stm.tm_year = static_cast<int>(((dosdate >> 9) & 0x7f) + 80);
            stm.tm_isdst = -1;
            mtime = mktime(&stm);
            if (mtime == static_cast<time_t>(-1))
                mtime = 0;
        }
    }
    path[len - 1] = saved;
    return mtime;
}

// The code of a compiled entry: a new code object, None when the entry is
// to be passed over (wrong magic, stale time), or null with the error set.
UmObject *unmarshal_code(const char *pathname, UmObject *data, time_t mtime) {
    const unsigned char *buf = reinterpret_cast<const unsigned char *>(UmString_AS_STRING(data));
    int size = UmString_GET_SIZE(data);
    if (size < 10) {
        UmErr_SetString(ZipImportError, "bad umc data");
        return nullptr;
    }
    if (get_u32(buf) != static_cast<uint32_t>(UmImport_GetMagicNumber())) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# %s has bad magic\n", pathname);
        Um_RETURN_NONE;
    }
    // A stored time equal to the source's or one second later is accepted
    // (DOS times have a resolution of two seconds).
    if (mtime != 0 && get_u32(buf + 4) - static_cast<uint32_t>(mtime) > 1) {
        if (Um_VerboseFlag)
            UmSys_WriteStderr("# %s has bad mtime\n", pathname);
        Um_RETURN_NONE;
    }
    UmObject *code = UmMarshal_ReadObjectFromString(reinterpret_cast<const char *>(buf) + 8,
                                                    size - 8);
    if (code == nullptr && UmErr_Occurred())
        return nullptr;
    if (code == nullptr || !UmCode_Check(code)) {
        Um_XDECREF(code);
        UmErr_Format(UmExc_TypeError, "compiled module %.200s is not a code object", pathname);
        return nullptr;
    }
    return code;
}

// Compiles a source member: its text up to the first NUL, with CR LF and
// lone CR line ends made LF and a final newline added.
UmObject *compile_source(const char *pathname, UmObject *source) {
    const char *src = UmString_AS_STRING(source);
    size_t len = strnlen(src, static_cast<size_t>(UmString_GET_SIZE(source)));
    char *buf = static_cast<char *>(UmMem_Malloc(len + 2));
    if (buf == nullptr) {
        UmErr_SetString(UmExc_MemoryError, "zipimport: no memory to allocate source buffer");
        return nullptr;
    }
    char *q = buf;
    for (size_t i = 0; i < len; i++) {
        if (src[i] == '\r') {
            *q++ = '\n';
            if (i + 1 < len && src[i + 1] == '\n')
                i++;
        } else {
            *q++ = src[i];
        }
    }
    *q++ = '\n';
    *q = '\0';
    UmObject *code = Um_CompileString(buf, pathname, file_input);
    UmMem_Free(buf);
    return code;
}

// The code of the module fullname: a new code object, or null with the
// error set. *ispackage and *modpath (a new str, the entry path) are set
// when asked for.
UmObject *get_module_code(ZipImporter *self, const char *fullname, int *ispackage,
                          UmObject **modpath) {
    char path[kMaxPath + 1];
    int len = make_filename(UmString_AS_STRING(self->prefix), get_subname(fullname), path);
    if (len < 0)
        return nullptr;
    for (SearchOrder *zso = zip_search_order; zso->suffix[0] != '\0'; zso++) {
        strcpy(path + len, zso->suffix);
        if (Um_VerboseFlag > 1)
            UmSys_WriteStderr("# trying %s%c%s\n", UmString_AS_STRING(self->archive), kSep, path);
        UmObject *toc_entry = UmDict_GetItemString(self->files, path);
        if (toc_entry == nullptr)
            continue;
        bool isbytecode = (zso->type & kIsBytecode) != 0;
        time_t mtime = isbytecode ? get_mtime_of_source(self, path) : 0;
        if (!UmTuple_Check(toc_entry) || UmTuple_GET_SIZE(toc_entry) < 1 ||
            !UmString_Check(UmTuple_GET_ITEM(toc_entry, 0))) {
            UmErr_Format(ZipImportError, "bad directory entry for %.200s", path);
            return nullptr;
        }
        UmObject *entry_path = UmTuple_GET_ITEM(toc_entry, 0);
        UmRef data(read_entry_data(UmString_AS_STRING(self->archive), toc_entry));
        if (!data)
            return nullptr;
        UmRef code(isbytecode ? unmarshal_code(UmString_AS_STRING(entry_path), data.get(), mtime)
                              : compile_source(UmString_AS_STRING(entry_path), data.get()));
        if (!code)
            return nullptr;
        if (code.get() == Um_None)
            continue;  // a compiled entry passed over: go on with the next suffix
        if (ispackage != nullptr)
            *ispackage = (zso->type & kIsPackage) != 0;
        if (modpath != nullptr) {
            Um_INCREF(entry_path);
            *modpath = entry_path;
        }
        return code.release();
    }
    UmErr_Format(ZipImportError, "can't find module '%.200s'", fullname);
    return nullptr;
}

// ---------------------------------------------------------------------------
// The zipimporter type

void replace_field(UmObject **slot, UmObject *value) {
    UmObject *old = *slot;
    *slot = value;
    Um_XDECREF(old);
}

int zipimporter_init(UmObject *op, UmObject *args, UmObject *) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    const char *path;
    if (!UmArg_ParseTuple(args, "s:zipimporter", &path))
        return -1;
    size_t len = strlen(path);
    if (len == 0) {
        UmErr_SetString(ZipImportError, "archive path is empty");
        return -1;
    }
    if (len > kMaxPath) {
        UmErr_SetString(ZipImportError, "archive path too long");
        return -1;
    }
    // Two bytes spare: a '\\' may be appended to the prefix.
    char buf[kMaxPath + 2];
    for (size_t i = 0; i <= len; i++)
        buf[i] = path[i] == '/' ? kSep : path[i];

    // Cut path elements off the end until what is left names something;
    // it must be a regular file, and the cut-off part is the prefix.
    char *prefix = nullptr;
    bool found = false;
    for (;;) {
        struct stat st;
        if (UmOS_Stat(buf, &st) == 0) {
            found = S_ISREG(st.st_mode);
            break;
        }
        char *p = strrchr(buf, kSep);
        if (prefix != nullptr)
            *prefix = kSep;
        if (p == nullptr)
            break;
        *p = '\0';
        prefix = p;
    }
    if (!found) {
        UmErr_SetString(ZipImportError, "not a Zip file");
        return -1;
    }

    // A second importer on the same archive shares the directory read for
    // the first.
    UmRef files = UmRef::borrow(UmDict_GetItemString(zip_directory_cache, buf));
    if (!files) {
        files.reset(read_directory(buf));
        if (!files || UmDict_SetItemString(zip_directory_cache, buf, files.get()) < 0)
            return -1;
    }

    // The prefix ends with a separator; buf has room for one more byte.
    const char *prefix_text = "";
    if (prefix != nullptr) {
        prefix_text = prefix + 1;
        size_t plen = strlen(prefix_text);
        if (plen == 0 || prefix_text[plen - 1] != kSep) {
            prefix[plen + 1] = kSep;
            prefix[plen + 2] = '\0';
        }
    }
    UmObject *archive = UmString_FromString(buf);
    if (archive == nullptr)
        return -1;
    UmObject *prefix_obj = UmString_FromString(prefix_text);
    if (prefix_obj == nullptr) {
        Um_DECREF(archive);
        return -1;
    }
    replace_field(&self->files, files.release());
    replace_field(&self->archive, archive);
    replace_field(&self->prefix, prefix_obj);
    return 0;
}

void zipimporter_dealloc(UmObject *op) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    UmObject_GC_UnTrack(op);
    Um_XDECREF(self->archive);
    Um_XDECREF(self->prefix);
    Um_XDECREF(self->files);
    op->ob_type->tp_free(op);
}

int zipimporter_traverse(UmObject *op, visitproc visit, void *arg) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    Um_VISIT(self->files);
    return 0;
}

UmObject *zipimporter_repr(UmObject *op) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    char buf[500];
    const char *archive = "???";
    const char *prefix = nullptr;
    if (self->archive != nullptr && UmString_Check(self->archive))
        archive = UmString_AS_STRING(self->archive);
    if (self->prefix != nullptr && UmString_Check(self->prefix) &&
        UmString_GET_SIZE(self->prefix) > 0)
        prefix = UmString_AS_STRING(self->prefix);
    if (prefix != nullptr)
        UmOS_snprintf(buf, sizeof buf, "<zipimporter object \"%.300s%c%.150s\">", archive, kSep,
                      prefix);
    else
        UmOS_snprintf(buf, sizeof buf, "<zipimporter object \"%.300s\">", archive);
    return UmString_FromString(buf);
}

const char find_module_doc[] =
    "find_module(fullname, path=None) -> self or None.\n"
    "\n"
    "Search for a module specified by 'fullname'. 'fullname' must be the\n"
    "fully qualified (dotted) module name. It returns the zipimporter\n"
    "instance itself if the module was found, or None if it wasn't.\n"
    "The optional 'path' argument is ignored -- it's there for compatibility\n"
    "with the importer protocol.";

UmObject *zipimporter_find_module(UmObject *op, UmObject *args) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    const char *fullname;
    UmObject *path = nullptr;
    if (!UmArg_ParseTuple(args, "s|O:zipimporter.find_module", &fullname, &path))
        return nullptr;
    if (!is_initialised(self))
        return nullptr;
    ModuleInfo mi = get_module_info(self, fullname);
    if (mi == MI_ERROR)
        return nullptr;
    if (mi == MI_NOT_FOUND)
        Um_RETURN_NONE;
    Um_INCREF(op);
    return op;
}

const char load_module_doc[] =
    "load_module(fullname) -> module.\n"
    "\n"
    "Load the module specified by 'fullname'. 'fullname' must be the\n"
    "fully qualified (dotted) module name. It returns the imported\n"
    "module, or raises ZipImportError if it wasn't found.";

UmObject *zipimporter_load_module(UmObject *op, UmObject *args) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    const char *fullname;
    if (!UmArg_ParseTuple(args, "s:zipimporter.load_module", &fullname))
        return nullptr;
    if (!is_initialised(self))
        return nullptr;
    int ispackage = 0;
    UmObject *modpath_obj = nullptr;
    UmRef code(get_module_code(self, fullname, &ispackage, &modpath_obj));
    UmRef modpath(modpath_obj);
    if (!code)
        return nullptr;
    UmObject *mod = UmImport_AddModule(fullname);
    if (mod == nullptr)
        return nullptr;
    UmObject *dict = UmModule_GetDict(mod);
    if (dict == nullptr || UmDict_SetItemString(dict, "__loader__", op) != 0)
        return nullptr;
    if (ispackage) {
        // The package's own directory inside the archive.
        UmRef pkgpath(UmString_FromFormat("%s%c%s%s", UmString_AS_STRING(self->archive), kSep,
                                          UmString_AS_STRING(self->prefix),
                                          get_subname(fullname)));
        if (!pkgpath)
            return nullptr;
        UmRef pathlist(Um_BuildValue("[O]", pkgpath.get()));
        if (!pathlist || UmDict_SetItemString(dict, "__path__", pathlist.get()) != 0)
            return nullptr;
    }
    UmObject *result = UmImport_ExecCodeModuleEx(fullname, code.get(),
                                                 UmString_AS_STRING(modpath.get()));
    if (Um_VerboseFlag)
        UmSys_WriteStderr("import %s # loaded from Zip %s\n", fullname,
                          UmString_AS_STRING(modpath.get()));
    return result;
}

const char get_data_doc[] =
    "get_data(pathname) -> string with file data.\n"
    "\n"
    "Return the data associated with 'pathname'. Raise IOError if\n"
    "the file wasn't found.";

UmObject *zipimporter_get_data(UmObject *op, UmObject *args) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    const char *path;
    if (!UmArg_ParseTuple(args, "s:zipimporter.get_data", &path))
        return nullptr;
    if (!is_initialised(self))
        return nullptr;
    size_t len = strlen(path);
    if (len > kMaxPath) {
        UmErr_SetString(ZipImportError, "path too long");
        return nullptr;
    }
    char buf[kMaxPath + 1];
    for (size_t i = 0; i <= len; i++)
        buf[i] = path[i] == '/' ? kSep : path[i];
    // A path inside the archive may be given with the archive's own path
    // in front.
    const char *key = buf;
    const char *archive = UmString_AS_STRING(self->archive);
    size_t alen = static_cast<size_t>(UmString_GET_SIZE(self->archive));
    if (len > alen && strncmp(buf, archive, alen) == 0 && buf[alen] == kSep)
        key = buf + alen + 1;
    UmObject *toc_entry = UmDict_GetItemString(self->files, key);
    if (toc_entry == nullptr) {
        UmErr_Format(UmExc_IOError, "file not found [%.200s]", key);
        return nullptr;
    }
    return read_entry_data(archive, toc_entry);
}

const char get_code_doc[] =
    "get_code(fullname) -> code object.\n"
    "\n"
    "Return the code object for the specified module. Raise ZipImportError\n"
    "is the module couldn't be found.";

UmObject *zipimporter_get_code(UmObject *op, UmObject *args) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    const char *fullname;
    if (!UmArg_ParseTuple(args, "s:zipimporter.get_code", &fullname))
        return nullptr;
    if (!is_initialised(self))
        return nullptr;
    return get_module_code(self, fullname, nullptr, nullptr);
}

const char get_source_doc[] =
    "get_source(fullname) -> source string.\n"
    "\n"
    "Return the source code for the specified module. Raise ZipImportError\n"
    "is the module couldn't be found, return None if the archive does\n"
    "contain the module, but has no source for it.";

UmObject *zipimporter_get_source(UmObject *op, UmObject *args) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    const char *fullname;
    if (!UmArg_ParseTuple(args, "s:zipimporter.get_source", &fullname))
        return nullptr;
    if (!is_initialised(self))
        return nullptr;
    ModuleInfo mi = get_present_module_info(self, fullname);
    if (mi == MI_ERROR)
        return nullptr;
    char path[kMaxPath + 1];
    int len = make_filename(UmString_AS_STRING(self->prefix), get_subname(fullname), path);
    if (len < 0)
        return nullptr;
    strcpy(path + len, mi == MI_PACKAGE ? "\\__init__.um" : ".um");
    UmObject *toc_entry = UmDict_GetItemString(self->files, path);
    if (toc_entry == nullptr)
        Um_RETURN_NONE;
    return read_entry_data(UmString_AS_STRING(self->archive), toc_entry);
}

const char is_package_doc[] =
    "is_package(fullname) -> bool.\n"
    "\n"
    "Return True if the module specified by fullname is a package.\n"
    "Raise ZipImportError is the module couldn't be found.";

UmObject *zipimporter_is_package(UmObject *op, UmObject *args) {
    ZipImporter *self = reinterpret_cast<ZipImporter *>(op);
    const char *fullname;
    if (!UmArg_ParseTuple(args, "s:zipimporter.is_package", &fullname))
        return nullptr;
    if (!is_initialised(self))
        return nullptr;
    ModuleInfo mi = get_present_module_info(self, fullname);
    if (mi == MI_ERROR)
        return nullptr;
    return UmBool_FromLong(mi == MI_PACKAGE);
}

UmMethodDef zipimporter_methods[] = {
    {"find_module", UmCFunction_CAST(zipimporter_find_module), METH_VARARGS, find_module_doc},
    {"load_module", UmCFunction_CAST(zipimporter_load_module), METH_VARARGS, load_module_doc},
    {"get_data", UmCFunction_CAST(zipimporter_get_data), METH_VARARGS, get_data_doc},
    {"get_code", UmCFunction_CAST(zipimporter_get_code), METH_VARARGS, get_code_doc},
    {"get_source", UmCFunction_CAST(zipimporter_get_source), METH_VARARGS, get_source_doc},
    {"is_package", UmCFunction_CAST(zipimporter_is_package), METH_VARARGS, is_package_doc},
    {nullptr, nullptr, 0, nullptr},
};

UmMemberDef zipimporter_members[] = {
    {"archive", T_OBJECT, offsetof(ZipImporter, archive), READONLY, nullptr},
    {"prefix", T_OBJECT, offsetof(ZipImporter, prefix), READONLY, nullptr},
    {"_files", T_OBJECT, offsetof(ZipImporter, files), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

const char zipimporter_doc[] =
    "zipimporter(archivepath) -> zipimporter object\n"
    "\n"
    "Create a new zipimporter instance. 'archivepath' must be a path to\n"
    "a zipfile. ZipImportError is raised if 'archivepath' doesn't point to\n"
    "a valid Zip archive.";

UmTypeObject ZipImporter_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "zipimport.zipimporter",
    .tp_basicsize = sizeof(ZipImporter),
    .tp_itemsize = 0,
    .tp_dealloc = zipimporter_dealloc,
    .tp_repr = zipimporter_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE | UM_TPFLAGS_HAVE_GC,
    .tp_doc = zipimporter_doc,
    .tp_traverse = zipimporter_traverse,
    .tp_methods = zipimporter_methods,
    .tp_members = zipimporter_members,
    .tp_init = zipimporter_init,
    .tp_alloc = UmType_GenericAlloc,
    .tp_new = UmType_GenericNew,
    .tp_free = UmObject_GC_Del,
};

const char zipimport_doc[] =
    "zipimport provides support for importing Umbrix modules from Zip archives.\n"
    "\n"
    "This module exports three objects:\n"
    "- zipimporter: a class; its constructor takes a path to a Zip archive.\n"
    "- ZipImportError: exception raised by zipimporter objects. It's a\n"
    "  subclass of ImportError, so it can be caught as ImportError, too.\n"
    "- _zip_directory_cache: a dict, mapping archive paths to zip directory\n"
    "  info dicts, as used in zipimporter._files.\n"
    "\n"
    "It is usually not needed to use the zipimport module explicitly; it is\n"
    "used by the builtin import mechanism for sys.path items that are paths\n"
    "to Zip archives.";

// Done once per process: the package suffixes get the system's separator,
// and under -O the optimised files are tried first.
void prepare_search_order() {
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    for (SearchOrder *zso = zip_search_order; zso->suffix[0] != '\0'; zso++)
        if (zso->suffix[0] == '/')
            zso->suffix[0] = kSep;
    if (Um_OptimizeFlag) {
        SearchOrder tmp = zip_search_order[0];
        zip_search_order[0] = zip_search_order[1];
        zip_search_order[1] = tmp;
        tmp = zip_search_order[3];
        zip_search_order[3] = zip_search_order[4];
        zip_search_order[4] = tmp;
    }
}

}  // namespace

namespace {

const UmModuleType zipimport_types[] = {
    {"zipimporter", &ZipImporter_Type},
};

const UmModuleException zipimport_exceptions[] = {
    {"ZipImportError", "zipimport.ZipImportError", &ZipImportError, &UmExc_ImportError},
};

// The search order of suffixes, and the cache of archive directories that
// every importer of one archive shares (kept across initialisations).
int finish_zipimport(UmObject *mod) {
    prepare_search_order();
    if (zip_directory_cache == nullptr) {
        zip_directory_cache = UmDict_New();
        if (zip_directory_cache == nullptr)
            return -1;
    }
    Um_INCREF(zip_directory_cache);
    return UmModule_AddObject(mod, "_zip_directory_cache", zip_directory_cache);
}

const UmModuleSpec zipimport_module = {
    .name = "zipimport",
    .doc = zipimport_doc,
    .types = zipimport_types,
    .exceptions = zipimport_exceptions,
    .init = finish_zipimport,
};

}  // namespace

extern "C" void initzipimport(void) { _UmModule_FromSpec(zipimport_module); }
