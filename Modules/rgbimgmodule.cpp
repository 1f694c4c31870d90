// The rgbimg module: SGI image files (magic 474, one byte per channel
// value, stored verbatim or run-length encoded) read into and written
// from strs of 32-bit pixels whose byte 3 - z holds channel z.
//
// Files come from outside: every size, table entry and record is checked
// against the image, the buffers and the file before it is used.
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umpath.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

// Converts between image files and strings of 4-byte pixels. Reading goes from the fixed header
// through size checks to a zeroed string, which is then filled one channel of one row at a time,
// from verbatim bytes or from records found through two tables. Writing always produces run-length
// records: they go out first, behind a gap, and the tables are written into the gap once each
// record's place and length are known. The row order set by ttob is shared by both directions and
// stays in force until it is changed.
UmObject *RgbimgError;
int reverse_rows;  // ttob(): string row k is file row ysize - 1 - k

constexpr int kMagic = 474;
// The header takes the first 512 bytes. Verbatim pixels, or the two record tables, begin right
// after it.
constexpr long kDataStart = 512;

// The null result lets a caller set the exception and leave in one return statement.
UmObject *error(const char *message) {
    UmErr_SetString(RgbimgError, message);
    return nullptr;
}

// unique_ptr calls this for non-null files only, so a failed open needs no special case and every
// early return closes the file.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct Header {
    unsigned magic, storage, dimension, xsize, ysize, zsize;
};

// The high byte comes first: 0x01 0xDA gives 256 + 218 = 474, the magic number.
unsigned be16(const unsigned char *p) { return (p[0] << 8) | p[1]; }

// Reads the six 2-byte fields at the start of an image file; false with
// rgbimg.error.
bool read_header(const char *name, File *file, Header *h) {
    // The open file passes to the caller's File, which closes it on failure too.
    file->reset(UmOS_FOpen(name, "rb"));
    if (!*file) {
        error("can't open image file");
        return false;
    }
    unsigned char b[12];
    // A file with fewer than 12 bytes is reported as having a bad magic number as well.
    if (fread(b, 1, sizeof b, file->get()) != sizeof b || be16(b) != kMagic) {
        error("bad magic number in image file");
        return false;
    }
    *h = {be16(b), be16(b + 2), be16(b + 4), be16(b + 6), be16(b + 8), be16(b + 10)};
    return true;
}

// The string row that holds file row y.
unsigned string_row(unsigned y, unsigned ysize) { return reverse_rows ? ysize - 1 - y : y; }

// Upper bound for one record, with about 5% and 10 bytes to spare: a width of 10 gives 20.5, cut
// to 20. The reader rejects longer table lengths and the writer refuses to produce longer records,
// so both must use this function.
size_t rle_buffer_size(unsigned xsize) { return static_cast<size_t>(1.05 * xsize + 10); }

UmObject *rgbimg_sizeofimage(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:sizeofimage", &name))
        return nullptr;
    File file;
    Header h;
    if (!read_header(name, &file, &h))
        return nullptr;
    return Um_BuildValue("(ii)", h.xsize, h.ysize);
}

// Decodes one record of `length` bytes into channel byte `byte` of the
// xsize pixels at `row`. False when the record runs past its length or the
// row.
bool decode_row(const unsigned char *rec, size_t length, unsigned char *row, unsigned xsize, int byte) {
    // A record is a series of count bytes whose low 7 bits give n. With the top bit set, n literal
    // bytes follow; without it, one byte is repeated n times; n = 0 ends the record. For example
    // 0x82 a b 0x03 c 0x00 decodes to a b c c c. A record may end before the row is full, and the
    // pixels not reached keep their zero.
    size_t i = 0;
    unsigned x = 0;
    for (;;) {
        if (i >= length)
            return false;
        unsigned char c = rec[i++];
        unsigned n = c & 0x7F;
        if (n == 0)
            return true;
        // Checked before anything is stored, so a count can't write past the row, whichever kind
        // it is.
        if (x + n > xsize)
            return false;
        if (c & 0x80) {
            if (i + n > length)
                return false;
            for (unsigned k = 0; k < n; k++)
                row[4 * (x + k) + byte] = rec[i + k];
            i += n;
        } else {
            if (i >= length)
                return false;
            for (unsigned k = 0; k < n; k++)
                row[4 * (x + k) + byte] = rec[i];
            i++;
        }
        x += n;
    }
}

bool read_be32_table(FILE *f, std::vector<unsigned long> &table) {
    for (unsigned long &v : table) {
        unsigned char b[4];
        if (fread(b, 1, 4, f) != 4)
            return false;
        // The top byte is widened before the shift, because 0x80 or more moved up 24 bits doesn't
        // fit a signed int.
        v = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    }
    return true;
}

UmObject *rgbimg_longimagedata(UmObject *, UmObject *args) {
    const char *name;
    if (!UmArg_ParseTuple(args, "s:longimagedata", &name))
        return nullptr;
    File file;
    Header h;
    if (!read_header(name, &file, &h))
        return nullptr;
    // The low byte of storage is the number of bytes per channel value, and the high byte selects
    // run-length encoding when it is 1.
    if ((h.storage & 0xFF) != 1)
        return error("image must have 1 byte per pix chan");
    if (h.zsize > 4)
        return error("image has more than 4 channels");
    // The product is formed in 64 bits, since two 16-bit sizes times 4 can exceed an int. The
    // limit is INT_MAX because the string length is passed as an int.
    long long size = 4LL * h.xsize * h.ysize;
    if (size > INT_MAX)
        return error("image too large");
    // The file must hold the whole header and the verbatim data or the
    // run-length tables before the image is made: a short file must not
    // make a large image.
    bool rle = (h.storage >> 8) == 1;
    struct stat st;
    // A plane here is one row of one channel. A run-length file needs two 4-byte table entries for
    // each, so 10 rows of 3 channels need at least 512 + 240 = 752 bytes.
    long long planes = static_cast<long long>(h.ysize) * h.zsize;
    long long need = kDataStart + (rle ? 8 * planes : planes * h.xsize);
    if (fstat(fileno(file.get()), &st) != 0 || st.st_size < need)
        return error("truncated image file");
    UmObject *result = UmString_FromStringAndSize(nullptr, static_cast<int>(size));
    if (result == nullptr)
        return nullptr;
    unsigned char *pixels = reinterpret_cast<unsigned char *>(UmString_AS_STRING(result));
    // Channels absent from the file and pixels that a short record leaves out must read as 0.
    memset(pixels, 0, static_cast<size_t>(size));
    FILE *f = file.get();
    // From here on the string exists, so every error exit has to release it through this helper.
    auto fail = [&](const char *message) {
        Um_DECREF(result);
        return error(message);
    };
    if (fseek(f, kDataStart, SEEK_SET) != 0)
        return fail("truncated image file");
    if (!rle) {
        std::vector<unsigned char> row(h.xsize);
        for (unsigned z = 0; z < h.zsize; z++) {
            for (unsigned y = 0; y < h.ysize; y++) {
                if (fread(row.data(), 1, h.xsize, f) != h.xsize)
                    return fail("truncated image file");
                // Channel z goes to byte 3 - z of each pixel, so channel 0 fills the last byte of
                // the four.
                unsigned char *out = pixels + 4ull * h.xsize * string_row(y, h.ysize);
                for (unsigned x = 0; x < h.xsize; x++)
                    out[4 * x + 3 - z] = row[x];
            }
        }
    } else {
        size_t entries = static_cast<size_t>(h.ysize) * h.zsize;
        std::vector<unsigned long> starts(entries), lengths(entries);
        std::vector<unsigned char> record(rle_buffer_size(h.xsize));
        if (!read_be32_table(f, starts) || !read_be32_table(f, lengths))
            return fail("truncated image file");
        // Tracks where the stream stands after the last read, at first just behind both tables.
        // Records stored in reading order then need no seek.
        long position = kDataStart + 8 * static_cast<long>(entries);
        for (unsigned y = 0; y < h.ysize; y++) {
            for (unsigned z = 0; z < h.zsize; z++) {
                // The tables hold all rows of channel 0, then all rows of channel 1, and so on,
                // while this loop visits every channel of a row in turn. With 10 rows, row 2 of
                // channel 1 is entry 12.
                size_t k = y + z * static_cast<size_t>(h.ysize);
                // The length comes from the file and has to fit the buffer before fread uses it.
                if (lengths[k] > record.size())
                    return fail("rlebuf is too small");
                if (starts[k] > LONG_MAX)
                    return fail("truncated image file");
                if (static_cast<long>(starts[k]) != position &&
                    fseek(f, static_cast<long>(starts[k]), SEEK_SET) != 0)
                    return fail("truncated image file");
                if (fread(record.data(), 1, lengths[k], f) != lengths[k])
                    return fail("truncated image file");
                position = static_cast<long>(starts[k] + lengths[k]);
                unsigned char *out = pixels + 4ull * h.xsize * string_row(y, h.ysize);
                if (!decode_row(record.data(), lengths[k], out, h.xsize, 3 - z))
                    return fail("bad run-length record in image file");
            }
        }
    }
    // What the file does not hold: opaque alpha, and grey from channel 0.
    for (long long i = 0; i < size; i += 4) {
        unsigned char *p = pixels + i;
        // Images with 4 channels have their own alpha and are left alone, and so are those with
        // none, which stay all zero.
        if (h.zsize == 3) {
            p[0] = 0xFF;
        } else if (h.zsize == 1 || h.zsize == 2) {
            p[0] = 0xFF;
            p[1] = p[2] = p[3];
        }
    }
    return result;
}

// One row (the channel byte of xsize pixels) as a run-length record.
std::vector<unsigned char> encode_row(const std::vector<unsigned char> &row) {
    // Alternates literal stretches with runs. 1 2 5 5 5 becomes 0x82 1 2 0x03 5 0x00, and an empty
    // row becomes the single closing 0.
    std::vector<unsigned char> out;
    size_t n = row.size(), s = 0;
    auto emit_literal = [&](size_t from, size_t to) {
        while (from < to) {
            // Longer stretches are split into pieces of at most 126, which fits the 7-bit count. A
            // count is never 0, since that would end the record early.
            size_t count = to - from < 126 ? to - from : 126;
            out.push_back(static_cast<unsigned char>(0x80 | count));
            out.insert(out.end(), row.begin() + from, row.begin() + from + count);
            from += count;
        }
    };
    while (s < n) {
        size_t p = s;
        // Stops at the first three equal bytes. A pair alone doesn't end a literal stretch.
        while (p + 2 < n && !(row[p] == row[p + 1] && row[p] == row[p + 2]))
            p++;
        // No triple is left. All but the last two bytes go out as literals and those two are
        // handled as runs: 1 2 3 4 gives 0x82 1 2 0x01 3 0x01 4 0x00. With fewer than three bytes
        // left there is no literal part.
        if (p + 2 >= n)
            p = n - s < 3 ? s : n - 2;
        emit_literal(s, p);
        size_t run = 1;
        while (p + run < n && row[p + run] == row[p])
            run++;
        // A run of 300 is written as 126, 126 and 48, each with its own copy of the byte.
        for (size_t left = run; left > 0;) {
            size_t count = left < 126 ? left : 126;
            out.push_back(static_cast<unsigned char>(count));
            out.push_back(row[p]);
            left -= count;
        }
        s = p + run;
    }
    out.push_back(0);
    return out;
}

// Writes the lowest `bytes` bytes of v, highest first: 1000 in four bytes is 00 00 03 E8. The
// buffer limits `bytes` to 4.
bool write_be(FILE *f, unsigned long v, int bytes) {
    unsigned char b[4];
    for (int i = 0; i < bytes; i++)
        b[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
    return fwrite(b, 1, bytes, f) == static_cast<size_t>(bytes);
}

UmObject *rgbimg_longstoimage(UmObject *, UmObject *args) {
    const unsigned char *data;
    int len, xsize, ysize, zsize;
    const char *name;
    if (!UmArg_ParseTuple(args, "s#iiis:longstoimage", &data, &len, &xsize, &ysize, &zsize, &name))
        return nullptr;
    // Sizes are stored in 16-bit header fields, so 65535 is the largest that survives. All
    // arguments are checked before the open, because mode "wb" empties an existing file.
    if (xsize < 0 || xsize > 65535 || ysize < 0 || ysize > 65535)
        return error("image size out of range");
    if (zsize < 0 || zsize > 4)
        return error("image must have 0 to 4 channels");
    // Data beyond the image is allowed and ignored.
    if (len < 4LL * xsize * ysize)
        return error("image data shorter than the image");
    File file(UmOS_FOpen(name, "wb"));
    if (!file)
        return error("can't open output file");
    FILE *f = file.get();

    unsigned char header[512] = {};
    auto put16 = [&](int at, unsigned v) {
        header[at] = static_cast<unsigned char>(v >> 8);
        header[at + 1] = static_cast<unsigned char>(v);
    };
    put16(0, kMagic);
    // Run-length encoded, one byte per channel value: the two halves that longimagedata tests.
    put16(2, 0x0101);
    put16(4, zsize < 2 ? 2 : 3);
    put16(6, xsize);
    put16(8, ysize);
    put16(10, zsize);
    header[19] = 255;  // maximum value
    // The eight bytes include the terminating null.
    memcpy(header + 24, "no name", 8);
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;

    size_t entries = static_cast<size_t>(ysize) * zsize;
    std::vector<unsigned long> starts(entries), lengths(entries);
    size_t limit = rle_buffer_size(xsize);
    // The records start behind the space kept for the tables, which can't be filled before the
    // encoded lengths are known.
    long position = kDataStart + 8 * static_cast<long>(entries);
    if (fseek(f, position, SEEK_SET) != 0)
        ok = false;
    std::vector<unsigned char> row(xsize);
    for (int y = 0; y < ysize; y++) {
        const unsigned char *src = data + 4LL * xsize * string_row(y, ysize);
        for (int z = 0; z < zsize; z++) {
            for (int x = 0; x < xsize; x++) {
                const unsigned char *p = src + 4 * x;
                // A single-channel image stores brightness computed from channels 0, 1 and 2. The
                // weights 79, 156 and 21 add up to 256, so the shift by 8 divides by their sum and
                // 255 in all three stays 255.
                row[x] = zsize == 1 ? static_cast<unsigned char>((79 * p[3] + 156 * p[2] + 21 * p[1]) >> 8)
                                    : p[3 - z];
            }
            std::vector<unsigned char> record = encode_row(row);
            if (record.size() > limit)
                return error("rlebuf is too small");
            // ok remembers any failed write while the loop goes on; it is tested once at the end.
            ok = fwrite(record.data(), 1, record.size(), f) == record.size() && ok;
            // The same entry order as in the reader, channel after channel, although the records
            // are laid down row by row.
            size_t k = y + static_cast<size_t>(z) * ysize;
            starts[k] = static_cast<unsigned long>(position);
            lengths[k] = record.size();
            position += static_cast<long>(record.size());
        }
    }
    // Back to the gap after the header: all starts are written first, then all lengths, as the
    // reader expects.
    if (fseek(f, kDataStart, SEEK_SET) != 0)
        ok = false;
    for (unsigned long v : starts)
        ok = write_be(f, v, 4) && ok;
    for (unsigned long v : lengths)
        ok = write_be(f, v, 4) && ok;
    // Buffered data may fail only when it reaches the disk, and FileCloser drops the result of
    // fclose, so the flush is what brings such an error to light.
    if (fflush(f) != 0)
        ok = false;
    // An image without rows or channels has no entries and ends in the same error.
    if (!ok || entries == 0)
        return error("not enough space for image");
    Um_RETURN_NONE;
}

UmObject *rgbimg_ttob(UmObject *, UmObject *args) {
    int flag;
    if (!UmArg_ParseTuple(args, "i:ttob", &flag))
        return nullptr;
    // The old setting is returned so that a caller can put it back. Any non-zero flag reverses the
    // rows, for later reads and writes alike.
    int old = reverse_rows;
    reverse_rows = flag;
    return UmInt_FromLong(old);
}

UmMethodDef rgbimg_methods[] = {
    {"sizeofimage", rgbimg_sizeofimage, METH_VARARGS, nullptr},
    {"longimagedata", rgbimg_longimagedata, METH_VARARGS, nullptr},
    {"longstoimage", rgbimg_longstoimage, METH_VARARGS, nullptr},
    {"ttob", rgbimg_ttob, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleException rgbimg_exceptions[] = {
    {"error", "rgbimg.error", &RgbimgError},
};

const UmModuleSpec rgbimg_module = {
    .name = "rgbimg",
    .methods = rgbimg_methods,
    .exceptions = rgbimg_exceptions,
};

}  // namespace

extern "C" void initrgbimg(void) { _UmModule_FromSpec(rgbimg_module); }
