// The zlib module: one-shot compression and decompression of whole
// strings, incremental compressor and decompressor objects, and the
// Adler-32 and CRC-32 checksums, over the zlib library.
//
// Every library call that compresses or decompresses runs with the
// interpreter lock released. The library writes straight into the bytes of
// a str that nothing else can see yet; the str is resized to what was
// produced. The incremental objects share one module lock, so that two
// threads never drive a stream at the same time.
#define UM_SOURCE_FILE "Modules/zlibmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <limits.h>
#include <zlib.h>

namespace {

constexpr int kDefaultBufsize = 16384;
// The library's default memory level for deflate (its private zutil.h).
constexpr int DEF_MEM_LEVEL = 8;

UmObject *ZlibError;
UmThreadLock zlib_lock;

// The record shared by compressor and decompressor objects.
struct compobject {
    UmObject_HEAD
    z_stream zst;
    UmObject *unused_data;
    UmObject *unconsumed_tail;
    int is_initialised;
};

extern UmTypeObject Comptype;
extern UmTypeObject Decomptype;

// Sets zlib.error for a library result code: the library's own text when
// the stream has one, then the code and what was being done.
void zlib_error(const z_stream &zst, int err, const char *context) {
    if (zst.msg == Z_NULL)
        UmErr_Format(ZlibError, "Error %d %s", err, context);
    else
        UmErr_Format(ZlibError, "Error %d %s: %.200s", err, context, zst.msg);
}

// Points the stream at the part of the output after its first `used` bytes.
void point_stream(z_stream *zst, UmOutputBuffer &out, int used) {
    zst->next_out = reinterpret_cast<Bytef *>(out.data()) + used;
    zst->avail_out = static_cast<uInt>(out.size() - used);
}

// Bytes the library has written into the output so far.
int produced(const UmOutputBuffer &out, const z_stream &zst) {
    return static_cast<int>(reinterpret_cast<char *>(zst.next_out) - out.data());
}

// Doubles the output (never past `cap` when cap > 0) and points the stream
// at the new part. 0, or -1 with MemoryError and the output released.
int grow_output(UmOutputBuffer &out, z_stream *zst, int cap) {
    int used = produced(out, *zst);
    if (out.grow_doubling(cap) < 0)
        return -1;
    point_stream(zst, out, used);
    return 0;
}

// The output cut to what was produced (new reference), or null.
UmObject *finish_output(UmOutputBuffer &out, const z_stream &zst) {
    return out.finish(produced(out, zst));
}

// ---------------------------------------------------------------------------
// One-shot functions

const char compress_doc[] =
    "compress(string[, level]) -- Returned compressed string.\n"
    "\n"
    "Optional arg level is the compression level, in 1-9.";

UmObject *zlib_compress(UmObject *, UmObject *args) {
    const char *input;
    int length;
    int level = Z_DEFAULT_COMPRESSION;
    if (!UmArg_ParseTuple(args, "s#|i:compress", &input, &length, &level))
        return nullptr;

    // Enough room for any level and input; the loop below still grows the
    // output should the library ever need more.
    uLong bound = compressBound(static_cast<uLong>(length));
    if (bound > static_cast<uLong>(INT_MAX)) {
        UmErr_SetString(UmExc_MemoryError, "Can't allocate memory to compress data");
        return nullptr;
    }
    z_stream zst = {};
    UmOutputBuffer out(static_cast<int>(bound));
    if (!out.ok()) {
        UmErr_Clear();
        UmErr_SetString(UmExc_MemoryError, "Can't allocate memory to compress data");
        return nullptr;
    }
    point_stream(&zst, out, 0);

    int err = deflateInit(&zst, level);
    if (err == Z_MEM_ERROR) {
        UmErr_SetString(UmExc_MemoryError, "Out of memory while compressing data");
        return nullptr;
    }
    if (err == Z_STREAM_ERROR) {
        deflateEnd(&zst);
        UmErr_SetString(ZlibError, "Bad compression level");
        return nullptr;
    }
    if (err != Z_OK) {
        zlib_error(zst, err, "while compressing data");
        deflateEnd(&zst);
        return nullptr;
    }
    zst.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
    zst.avail_in = static_cast<uInt>(length);
    for (;;) {
        err = um_without_lock([&] { return deflate(&zst, Z_FINISH); });
        if (err != Z_OK || zst.avail_out != 0)
            break;
        if (grow_output(out, &zst, 0) < 0) {
            deflateEnd(&zst);
            return nullptr;
        }
    }
    if (err != Z_STREAM_END) {
        zlib_error(zst, err, "while compressing data");
        deflateEnd(&zst);
        return nullptr;
    }
    err = deflateEnd(&zst);
    if (err != Z_OK) {
        zlib_error(zst, err, "while finishing compression");
        return nullptr;
    }
    return finish_output(out, zst);
}

const char decompress_doc[] =
    "decompress(string[, wbits[, bufsize]]) -- Return decompressed string.\n"
    "\n"
    "Optional arg wbits is the window buffer size.  Optional arg bufsize is\n"
    "the initial output buffer size.";

UmObject *zlib_decompress(UmObject *, UmObject *args) {
    const char *input;
    int length;
    int wbits = MAX_WBITS;
    int bufsize = kDefaultBufsize;
    if (!UmArg_ParseTuple(args, "s#|ii:decompress", &input, &length, &wbits, &bufsize))
        return nullptr;
    if (bufsize < 1)
        bufsize = 1;

    z_stream zst = {};
    UmOutputBuffer out(bufsize);
    if (!out.ok())
        return nullptr;
    point_stream(&zst, out, 0);

    zst.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
    zst.avail_in = static_cast<uInt>(length);
    int err = inflateInit2(&zst, wbits);
    if (err == Z_MEM_ERROR) {
        UmErr_SetString(UmExc_MemoryError, "Out of memory while decompressing data");
        return nullptr;
    }
    if (err != Z_OK) {
        zlib_error(zst, err, "while preparing to decompress data");
        inflateEnd(&zst);
        return nullptr;
    }
    for (;;) {
        err = um_without_lock([&] { return inflate(&zst, Z_FINISH); });
        if (err == Z_STREAM_END)
            break;
        if (err == Z_OK || err == Z_BUF_ERROR) {
            if (zst.avail_out == 0) {
                if (grow_output(out, &zst, 0) < 0) {
                    inflateEnd(&zst);
                    return nullptr;
                }
                continue;
            }
            if (err == Z_OK)
                continue;
            // Room for output but no input left: the data ends before the
            // compressed stream does.
            UmErr_Format(ZlibError, "Error %i while decompressing data", err);
            inflateEnd(&zst);
            return nullptr;
        }
        zlib_error(zst, err, "while decompressing data");
        inflateEnd(&zst);
        return nullptr;
    }
    err = inflateEnd(&zst);
    if (err != Z_OK) {
        zlib_error(zst, err, "while finishing data decompression");
        return nullptr;
    }
    return finish_output(out, zst);
}

// ---------------------------------------------------------------------------
// Compressor and decompressor objects

// Stores a new reference in *slot and releases the one it held.
void replace_str(UmObject **slot, UmObject *value) {
    UmObject *old = *slot;
    *slot = value;
    Um_XDECREF(old);
}

// A new object of the type with both strings "", its stream not yet set
// up; null with the error set.
compobject *new_compobject(UmTypeObject *type) {
    compobject *self = UmObject_New(compobject, type);
    if (self == nullptr)
        return nullptr;
    self->is_initialised = 0;
    self->zst = z_stream{};
    self->unused_data = UmString_FromString("");
    self->unconsumed_tail = UmString_FromString("");
    if (self->unused_data == nullptr || self->unconsumed_tail == nullptr) {
        Um_DECREF(self);
        return nullptr;
    }
    return self;
}

// The stream, when set up, is ended with End (deflateEnd or inflateEnd).
template <int (*End)(z_streamp)>
void stream_dealloc(UmObject *op) {
    compobject *self = reinterpret_cast<compobject *>(op);
    if (self->is_initialised)
        End(&self->zst);
    Um_XDECREF(self->unused_data);
    Um_XDECREF(self->unconsumed_tail);
    UmObject_Free(self);
}

// The stream object self once its init call returned err: self itself
// when the stream is set up, else null with the error set and self
// released.
UmObject *stream_object(compobject *self, int err, const char *no_memory, const char *creating) {
    switch (err) {
    case Z_OK:
        self->is_initialised = 1;
        return reinterpret_cast<UmObject *>(self);
    case Z_MEM_ERROR:
        UmErr_SetString(UmExc_MemoryError, no_memory);
        break;
    case Z_STREAM_ERROR:
        UmErr_SetString(UmExc_ValueError, "Invalid initialization option");
        break;
    default:
        zlib_error(self->zst, err, creating);
        break;
    }
    Um_DECREF(self);
    return nullptr;
}

const char compressobj_doc[] =
    "compressobj([level]) -- Return a compressor object.\n"
    "\n"
    "Optional arg level is the compression level, in 1-9.";

UmObject *zlib_compressobj(UmObject *, UmObject *args) {
    int level = Z_DEFAULT_COMPRESSION, method = Z_DEFLATED, wbits = MAX_WBITS;
    int memlevel = DEF_MEM_LEVEL, strategy = Z_DEFAULT_STRATEGY;
    if (!UmArg_ParseTuple(args, "|iiiii:compressobj", &level, &method, &wbits, &memlevel,
                          &strategy))
        return nullptr;
    compobject *self = new_compobject(&Comptype);
    if (self == nullptr)
        return nullptr;
    int err = deflateInit2(&self->zst, level, method, wbits, memlevel, strategy);
    return stream_object(self, err, "Can't allocate memory for compression object",
                         "while creating compression object");
}

const char decompressobj_doc[] =
    "decompressobj([wbits]) -- Return a decompressor object.\n"
    "\n"
    "Optional arg wbits is the window buffer size.";

UmObject *zlib_decompressobj(UmObject *, UmObject *args) {
    int wbits = MAX_WBITS;
    if (!UmArg_ParseTuple(args, "|i:decompressobj", &wbits))
        return nullptr;
    compobject *self = new_compobject(&Decomptype);
    if (self == nullptr)
        return nullptr;
    int err = inflateInit2(&self->zst, wbits);
    return stream_object(self, err, "Can't allocate memory for decompression object",
                         "while creating decompression object");
}

const char comp_compress_doc[] =
    "compress(data) -- Return a string containing data compressed.\n"
    "\n"
    "After calling this function, some of the input data may still\n"
    "be stored in internal buffers for later processing.\n"
    "Call the flush() method to clear these buffers.";

UmObject *comp_compress(UmObject *op, UmObject *args) {
    compobject *self = reinterpret_cast<compobject *>(op);
    const char *input;
    int length;
    if (!UmArg_ParseTuple(args, "s#:compress", &input, &length))
        return nullptr;

    UmModuleLockGuard lock(zlib_lock);
    UmOutputBuffer out(kDefaultBufsize);
    if (!out.ok())
        return nullptr;
    point_stream(&self->zst, out, 0);
    self->zst.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
    self->zst.avail_in = static_cast<uInt>(length);
    int err;
    for (;;) {
        err = um_without_lock([&] { return deflate(&self->zst, Z_NO_FLUSH); });
        if (err != Z_OK || self->zst.avail_out != 0)
            break;
        if (grow_output(out, &self->zst, 0) < 0)
            break;
    }
    // The input belongs to this call; the stream must not keep pointing
    // at it (with Z_OK and room left the library has taken all of it).
    self->zst.next_in = Z_NULL;
    self->zst.avail_in = 0;
    if (!out.ok())
        return nullptr;
    if (err != Z_OK && err != Z_BUF_ERROR) {
        zlib_error(self->zst, err, "while compressing");
        return nullptr;
    }
    return finish_output(out, self->zst);
}

const char comp_flush_doc[] =
    "flush( [mode] ) -- Return a string containing any remaining compressed data.\n"
    "\n"
    "mode can be one of the constants Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH; the\n"
    "default value used when mode is not specified is Z_FINISH.\n"
    "If mode == Z_FINISH, the compressor object can no longer be used after\n"
    "calling the flush() method.  Otherwise, more data can still be compressed.";

UmObject *comp_flush(UmObject *op, UmObject *args) {
    compobject *self = reinterpret_cast<compobject *>(op);
    int mode = Z_FINISH;
    if (!UmArg_ParseTuple(args, "|i:flush", &mode))
        return nullptr;
    // Flushing with Z_NO_FLUSH does nothing.
    if (mode == Z_NO_FLUSH)
        return UmString_FromStringAndSize(nullptr, 0);

    UmModuleLockGuard lock(zlib_lock);
    UmOutputBuffer out(kDefaultBufsize);
    if (!out.ok())
        return nullptr;
    point_stream(&self->zst, out, 0);
    self->zst.next_in = Z_NULL;
    self->zst.avail_in = 0;
    int err;
    for (;;) {
        err = um_without_lock([&] { return deflate(&self->zst, mode); });
        if (err != Z_OK || self->zst.avail_out != 0)
            break;
        if (grow_output(out, &self->zst, 0) < 0)
            return nullptr;
    }
    if (err == Z_STREAM_END && mode == Z_FINISH) {
        err = deflateEnd(&self->zst);
        if (err != Z_OK) {
            zlib_error(self->zst, err, "from deflateEnd()");
            return nullptr;
        }
        self->is_initialised = 0;
    } else if (err != Z_OK && err != Z_BUF_ERROR && err != Z_STREAM_END) {
        zlib_error(self->zst, err, "while flushing");
        return nullptr;
    }
    return finish_output(out, self->zst);
}

const char decomp_decompress_doc[] =
    "decompress(data, max_length) -- Return a string containing\n"
    "the decompressed version of the data.\n"
    "\n"
    "After calling this function, some of the input data may still\n"
    "be stored in internal buffers for later processing.\n"
    "Call the flush() method to clear these buffers.\n"
    "If the max_length parameter is specified then the return value will be\n"
    "no longer than max_length.  Unconsumed input data will be stored in\n"
    "the unconsumed_tail attribute.";

UmObject *decomp_decompress(UmObject *op, UmObject *args) {
    compobject *self = reinterpret_cast<compobject *>(op);
    const char *input;
    int length;
    int max_length = 0;
    if (!UmArg_ParseTuple(args, "s#|i:decompress", &input, &length, &max_length))
        return nullptr;
    if (max_length < 0) {
        UmErr_SetString(UmExc_ValueError, "max_length must be greater than zero");
        return nullptr;
    }
    int size = max_length > 0 && max_length < kDefaultBufsize ? max_length : kDefaultBufsize;

    UmModuleLockGuard lock(zlib_lock);
    UmOutputBuffer out(size);
    if (!out.ok())
        return nullptr;
    point_stream(&self->zst, out, 0);
    self->zst.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
    self->zst.avail_in = static_cast<uInt>(length);
    int err;
    bool failed = false;
    for (;;) {
        err = um_without_lock([&] { return inflate(&self->zst, Z_SYNC_FLUSH); });
        if ((err != Z_OK && err != Z_BUF_ERROR) || self->zst.avail_out != 0)
            break;
        if (max_length > 0 && out.size() >= max_length)
            break;
        if (grow_output(out, &self->zst, max_length) < 0) {
            failed = true;
            break;
        }
    }

    // With a limit the input the library has not taken is kept in
    // unconsumed_tail; the stream then reads on from that copy (a later
    // flush() uses it), never from this call's argument.
    if (max_length > 0) {
        UmObject *tail = UmString_FromStringAndSize(
            reinterpret_cast<const char *>(self->zst.next_in),
            static_cast<int>(self->zst.avail_in));
        if (tail == nullptr) {
            failed = true;
            self->zst.next_in = Z_NULL;
            self->zst.avail_in = 0;
        } else {
            replace_str(&self->unconsumed_tail, tail);
            self->zst.next_in = reinterpret_cast<Bytef *>(UmString_AS_STRING(tail));
            self->zst.avail_in = static_cast<uInt>(UmString_GET_SIZE(tail));
        }
    }
    if (failed) {
        if (max_length <= 0) {
            self->zst.next_in = Z_NULL;
            self->zst.avail_in = 0;
        }
        return nullptr;
    }
    if (err == Z_STREAM_END) {
        // What follows the end of the compressed stream is not the
        // library's to read.
        UmObject *rest = UmString_FromStringAndSize(
            reinterpret_cast<const char *>(self->zst.next_in),
            static_cast<int>(self->zst.avail_in));
        if (max_length <= 0) {
            self->zst.next_in = Z_NULL;
            self->zst.avail_in = 0;
        }
        if (rest == nullptr)
            return nullptr;
        replace_str(&self->unused_data, rest);
    } else if (max_length <= 0) {
        self->zst.next_in = Z_NULL;
        self->zst.avail_in = 0;
    }
    if (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR) {
        zlib_error(self->zst, err, "while decompressing");
        return nullptr;
    }
    return finish_output(out, self->zst);
}

const char decomp_flush_doc[] =
    "flush( [length] ) -- Return a string containing any remaining\n"
    "decompressed data. length, if given, is the initial size of the\n"
    "output buffer.\n"
    "\n"
    "The decompressor object can no longer be used after this call.";

UmObject *decomp_flush(UmObject *op, UmObject *args) {
    compobject *self = reinterpret_cast<compobject *>(op);
    int length = kDefaultBufsize;
    if (!UmArg_ParseTuple(args, "|i:flush", &length))
        return nullptr;
    if (length < 1)
        length = 1;

    UmModuleLockGuard lock(zlib_lock);
    // The stream already came to its end: nothing is left.
    if (!self->is_initialised)
        return UmString_FromStringAndSize(nullptr, 0);
    UmOutputBuffer out(length);
    if (!out.ok())
        return nullptr;
    point_stream(&self->zst, out, 0);
    int err;
    for (;;) {
        err = um_without_lock([&] { return inflate(&self->zst, Z_FINISH); });
        if ((err != Z_OK && err != Z_BUF_ERROR) || self->zst.avail_out != 0)
            break;
        if (grow_output(out, &self->zst, 0) < 0)
            return nullptr;
    }
    if (err == Z_STREAM_END) {
        err = inflateEnd(&self->zst);
        self->is_initialised = 0;
        if (err != Z_OK) {
            zlib_error(self->zst, err, "from inflateEnd()");
            return nullptr;
        }
    } else if (err != Z_OK && err != Z_BUF_ERROR) {
        // Corrupt data is an error here as in decompress(). A stream that
        // merely stops early (Z_BUF_ERROR) gives what it holds.
        zlib_error(self->zst, err, "while flushing");
        return nullptr;
    }
    return finish_output(out, self->zst);
}

UmMethodDef comp_methods[] = {
    {"compress", UmCFunction_CAST(comp_compress), METH_VARARGS, comp_compress_doc},
    {"flush", UmCFunction_CAST(comp_flush), METH_VARARGS, comp_flush_doc},
    {nullptr, nullptr, 0, nullptr},
};

UmMethodDef decomp_methods[] = {
    {"decompress", UmCFunction_CAST(decomp_decompress), METH_VARARGS, decomp_decompress_doc},
    {"flush", UmCFunction_CAST(decomp_flush), METH_VARARGS, decomp_flush_doc},
    {nullptr, nullptr, 0, nullptr},
};

UmObject *comp_getattr(UmObject *self, char *name) {
    return UmCFunction_FindMethod(comp_methods, self, name);
}

UmObject *decomp_getattr(UmObject *op, char *name) {
    compobject *self = reinterpret_cast<compobject *>(op);
    UmObject *field = nullptr;
    {
        UmModuleLockGuard lock(zlib_lock);
        if (strcmp(name, "unused_data") == 0)
            field = self->unused_data;
        else if (strcmp(name, "unconsumed_tail") == 0)
            field = self->unconsumed_tail;
        Um_XINCREF(field);
    }
    if (field != nullptr)
        return field;
    return UmCFunction_FindMethod(decomp_methods, op, name);
}

UmTypeObject Comptype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "zlib.Compress",
    .tp_basicsize = sizeof(compobject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc<deflateEnd>,
    .tp_getattr = comp_getattr,
    .tp_flags = 0,
};

UmTypeObject Decomptype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "zlib.Decompress",
    .tp_basicsize = sizeof(compobject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc<inflateEnd>,
    .tp_getattr = decomp_getattr,
    .tp_flags = 0,
};

// ---------------------------------------------------------------------------
// Checksums

const char adler32_doc[] =
    "adler32(string[, start]) -- Compute an Adler-32 checksum of string.\n"
    "\n"
    "An optional starting value can be specified.  The returned checksum is\n"
    "an integer.";

// A checksum of a string by Fn from the start value given, or the
// default: the 32 bits as a signed number, a set top bit coming out
// negative.
template <uLong (*Fn)(uLong, const Bytef *, uInt)>
UmObject *checksum(UmObject *args, const char *format, long start) {
    const char *data;
    int length;
    if (!UmArg_ParseTuple(args, format, &data, &length, &start))
        return nullptr;
    uLong sum = Fn(static_cast<uLong>(static_cast<unsigned long>(start)),
                   reinterpret_cast<const Bytef *>(data), static_cast<uInt>(length));
    return UmInt_FromLong(static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(sum))));
}

UmObject *zlib_adler32(UmObject *, UmObject *args) {
    return checksum<adler32>(args, "s#|l:adler32", 1);
}

const char crc32_doc[] =
    "crc32(string[, start]) -- Compute a CRC-32 checksum of string.\n"
    "\n"
    "An optional starting value can be specified.  The returned checksum is\n"
    "an integer.";

UmObject *zlib_crc32(UmObject *, UmObject *args) {
    return checksum<crc32>(args, "s#|l:crc32", 0);
}

UmMethodDef zlib_methods[] = {
    {"adler32", UmCFunction_CAST(zlib_adler32), METH_VARARGS, adler32_doc},
    {"compress", UmCFunction_CAST(zlib_compress), METH_VARARGS, compress_doc},
    {"compressobj", UmCFunction_CAST(zlib_compressobj), METH_VARARGS, compressobj_doc},
    {"crc32", UmCFunction_CAST(zlib_crc32), METH_VARARGS, crc32_doc},
    {"decompress", UmCFunction_CAST(zlib_decompress), METH_VARARGS, decompress_doc},
    {"decompressobj", UmCFunction_CAST(zlib_decompressobj), METH_VARARGS, decompressobj_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char zlib_module_doc[] =
    "The functions in this module allow compression and decompression using the\n"
    "zlib library, which is based on GNU zip.\n"
    "\n"
    "adler32(string[, start]) -- Compute an Adler-32 checksum.\n"
    "compress(string[, level]) -- Compress string, with compression level in 1-9.\n"
    "compressobj([level]) -- Return a compressor object.\n"
    "crc32(string[, start]) -- Compute a CRC-32 checksum.\n"
    "decompress(string,[wbits],[bufsize]) -- Decompresses a compressed string.\n"
    "decompressobj([wbits]) -- Return a decompressor object.\n"
    "\n"
    "'wbits' is window buffer size.\n"
    "Compressor objects support compress() and flush() methods; decompressor\n"
    "objects support decompress() and flush().";

constexpr UmIntConstant int_constants[] = {
    {"MAX_WBITS", MAX_WBITS},
    {"DEFLATED", Z_DEFLATED},
    {"DEF_MEM_LEVEL", DEF_MEM_LEVEL},
    {"Z_BEST_SPEED", Z_BEST_SPEED},
    {"Z_BEST_COMPRESSION", Z_BEST_COMPRESSION},
    {"Z_DEFAULT_COMPRESSION", Z_DEFAULT_COMPRESSION},
    {"Z_FILTERED", Z_FILTERED},
    {"Z_HUFFMAN_ONLY", Z_HUFFMAN_ONLY},
    {"Z_DEFAULT_STRATEGY", Z_DEFAULT_STRATEGY},
    {"Z_FINISH", Z_FINISH},
    {"Z_NO_FLUSH", Z_NO_FLUSH},
    {"Z_SYNC_FLUSH", Z_SYNC_FLUSH},
    {"Z_FULL_FLUSH", Z_FULL_FLUSH},
};

// ZLIB_VERSION names the library interface the module offers to scripts,
// a fixed text, whichever release of the library is linked.
constexpr UmStringConstant string_constants[] = {
    {"ZLIB_VERSION", "1.1.4"},
    {"__version__", "1.0"},
};

constexpr UmModuleType types[] = {
    {nullptr, &Comptype},
    {nullptr, &Decomptype},
};

const UmModuleException exceptions[] = {
    {"error", "zlib.error", &ZlibError},
};

int make_lock(UmObject *) {
    if (zlib_lock == nullptr) {
        zlib_lock = UmThread_AllocateLock();
        if (zlib_lock == nullptr) {
            UmErr_SetString(UmExc_MemoryError, "can't allocate the zlib lock");
            return -1;
        }
    }
    return 0;
}

const UmModuleSpec zlib_module = {
    .name = "zlib",
    .doc = zlib_module_doc,
    .methods = zlib_methods,
    .types = types,
    .exceptions = exceptions,
    .int_constants = int_constants,
    .string_constants = string_constants,
    .init = make_lock,
};

}  // namespace

extern "C" void initzlib(void) { _UmModule_FromSpec(zlib_module); }
