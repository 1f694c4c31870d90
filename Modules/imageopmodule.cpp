// The imageop module: conversions and resampling of raw images held in
// strs: grey images of 8, 4, 2 and 1 bits per pixel, 32-bit RGB pixels in
// one of two byte layouts, and 8-bit colour pixels of 3-2-3 bits.
#include "Umbrix.h"
#include "ummodule.hpp"

#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace {

// Its address stands in imageop_exceptions and error() raises it, so the module has to be set up
// from its spec before a conversion can report a failure.
UmObject *ImageopError;
// An owned reference, replaced by keep_dict. The flag is looked up again for each colour
// conversion, so a script's change takes effect at the next call.
UmObject *module_dict;       // the module's dictionary, read for the layout flag
UmObject *compat_key;        // "backward_compatible", made on first use

// The null result lets a function that returns an object raise and leave in one statement;
// pixel_count and the bool checks ignore it.
UmObject *error(const char *message) {
    UmErr_SetString(ImageopError, message);
    return nullptr;
}

// The number of pixels of a width x height image, or -1 with imageop.error
// when a dimension is negative or the count does not fit.
long long pixel_count(int width, int height) {
    if (width < 0 || height < 0) {
        error("image dimensions must not be negative");
        return -1;
    }
    // Multiplied in 64 bits: 50000 x 50000 is 2500000000, which an int cannot hold but which
    // compares correctly with INT_MAX and is refused. A zero dimension is accepted and gives 0.
    long long n = static_cast<long long>(width) * height;
    if (n > INT_MAX) {
        error("image too large");
        return -1;
    }
    return n;
}

// True when the data length is `want` bytes; otherwise imageop.error.
bool length_is(int len, long long want) {
    // This path sets no error of its own. The callers test their pixel count for -1 first, and in
    // that case the error is already set.
    if (want < 0)
        return false;
    if (len != want) {
        error("String has incorrect length");
        return false;
    }
    return true;
}

// The size arrives in 64 bits so that products such as 4 * n can be checked before they are
// narrowed to int. The zero fill is relied on: pack() ORs its fields into the bytes, and crop
// skips the pixels outside its source.
UmObject *new_image(long long size) {
    if (size > INT_MAX) {
        error("image too large");
        return nullptr;
    }
    UmObject *out = UmString_FromStringAndSize(nullptr, static_cast<int>(size));
    if (out != nullptr)
        memset(UmString_AS_STRING(out), 0, static_cast<size_t>(size));
    return out;
}

// Writing through this pointer is for a str fresh from new_image that nobody else holds yet; a str
// that has been handed out must not change.
unsigned char *bytes_of(UmObject *s) { return reinterpret_cast<unsigned char *>(UmString_AS_STRING(s)); }

// True means refused, with the error set. The callers test this before they multiply or divide by
// psize.
bool bad_psize(int psize) {
    if (psize == 1 || psize == 2 || psize == 4)
        return false;
    error("Size should be 1, 2 or 4");
    return true;
}

// ---------------------------------------------------------------------------
// Geometry

UmObject *imageop_crop(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, psize, width, height, x1, y1, x2, y2;
    if (!UmArg_ParseTuple(args, "s#iiiiiii", &cp, &len, &psize, &width, &height, &x1, &y1, &x2, &y2))
        return nullptr;
    if (bad_psize(psize))
        return nullptr;
    long long n = pixel_count(width, height);
    if (n < 0 || !length_is(len, n * psize))
        return nullptr;
    // Both corners belong to the result and may come in either order. With x1 = 3 and x2 = 1, nx
    // is 3 - 1 + 1 = 3 and the columns are taken as 3, 2, 1, which mirrors the image. Equal
    // corners give one column.
    long long nx = (x2 > x1 ? static_cast<long long>(x2) - x1 : static_cast<long long>(x1) - x2) + 1;
    long long ny = (y2 > y1 ? static_cast<long long>(y2) - y1 : static_cast<long long>(y1) - y2) + 1;
    // The first two tests bound the factors, so nx * ny stays below 2**62 and cannot overflow.
    // Dividing INT_MAX by psize then keeps the byte count within an int.
    if (nx > INT_MAX || ny > INT_MAX || nx * ny > INT_MAX / psize)
        return error("image too large");
    UmObject *out = new_image(nx * ny * psize);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = bytes_of(out);
    int xstep = x1 < x2 ? 1 : -1, ystep = y1 < y2 ? 1 : -1;
    // The coordinates are 64-bit because a corner may be near the limits of an int, and the last
    // step goes one past it.
    long long y = y1;
    for (long long iy = 0; iy < ny; iy++, y += ystep) {
        long long x = x1;
        for (long long ix = 0; ix < nx; ix++, x += xstep) {
            // Positions outside the image are left as zero pixels.
            if (x >= 0 && x < width && y >= 0 && y < height)
                memcpy(o, cp + (y * width + x) * psize, psize);
            // Advances for skipped positions too, so that later pixels keep their place in the
            // output.
            o += psize;
        }
    }
    return out;
}

UmObject *imageop_scale(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, psize, width, height, newwidth, newheight;
    if (!UmArg_ParseTuple(args, "s#iiiii", &cp, &len, &psize, &width, &height, &newwidth, &newheight))
        return nullptr;
    if (bad_psize(psize))
        return nullptr;
    long long n = pixel_count(width, height);
    if (n < 0 || !length_is(len, n * psize))
        return nullptr;
    // The new size is checked like the old one, but in pixels; the byte count m * psize is checked
    // inside new_image.
    long long m = pixel_count(newwidth, newheight);
    if (m < 0)
        return nullptr;
    // A source without pixels has nothing to copy from. When the result is empty as well, the
    // copying below does not run and an empty str is returned.
    if (m > 0 && n == 0)
        return error("String has incorrect length");
    UmObject *out = new_image(m * psize);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = bytes_of(out);
    for (long long iy = 0; iy < newheight; iy++) {
        // Picks one source row by rounding down, without blending. From height 2 to 4 the rows are
        // 0, 0, 1, 1; from 4 to 2 they are 0 and 2. As iy is below newheight, y stays below
        // height. The division is reached only when newheight is above zero.
        long long y = iy * height / newheight;
        for (long long ix = 0; ix < newwidth; ix++) {
            long long x = ix * width / newwidth;
            memcpy(o, cp + (y * width + x) * psize, psize);
            o += psize;
        }
    }
    return out;
}

UmObject *imageop_tovideo(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, psize, width, height;
    if (!UmArg_ParseTuple(args, "s#iii", &cp, &len, &psize, &width, &height))
        return nullptr;
    if (psize != 1 && psize != 4)
        return error("Size should be 1 or 4");
    long long n = pixel_count(width, height);
    if (n < 0 || !length_is(len, n * psize))
        return nullptr;
    UmObject *out = new_image(len);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = bytes_of(out);
    // The distance in bytes from a sample to the one directly above it.
    long long row = static_cast<long long>(width) * psize;
    // The first row has no row above it and is copied as it is. With height 0 and a positive
    // width, row is larger than len, so the smaller of the two is copied.
    memcpy(o, cp, static_cast<size_t>(row < len ? row : len));
    // Both terms of the average come from the source, not from the output, so a row mixes with its
    // direct neighbour and the blur does not build up down the image. Averages round down: 10 and
    // 13 give 11.
    for (long long i = row; i < len; i += psize) {
        if (psize == 1) {
            o[i] = static_cast<unsigned char>((cp[i] + cp[i - row]) >> 1);
        } else {
            o[i] = 0;
            for (int k = 1; k < 4; k++)
                o[i + k] = static_cast<unsigned char>((cp[i + k] + cp[i + k - row]) >> 1);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Grey images

// A grey image of width x height bytes and its pixel count, or -1.
long long grey_image(UmObject *args, const char *format, const unsigned char **cp, int *len,
                     int *width, int *height, int *a = nullptr, int *b = nullptr) {
    // The last two pointers are passed even when the format has no place for them; the format
    // decides how many are filled. A parse failure and a bad size both come back as -1 with the
    // error set.
    if (!UmArg_ParseTuple(args, format, cp, len, width, height, a, b))
        return -1;
    return pixel_count(*width, *height);
}

// Packs n values of `bits` bits each (from `value(i)`), most significant
// first, into a new str.
template <typename Value>
UmObject *pack(long long n, int bits, Value value) {
    // The size is rounded up to whole bytes for the image as a whole. Rows are not padded: a 3 x 3
    // image at 1 bit is 9 values in 2 bytes, and a row may start in the middle of a byte. The
    // unused low bits at the end stay zero.
    int per_byte = 8 / bits;
    UmObject *out = new_image((n + per_byte - 1) / per_byte);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = bytes_of(out);
    // Calls value once for each index, in rising order. The dithering callers depend on this, as
    // they carry a remainder from one pixel to the next.
    for (long long i = 0; i < n; i++) {
        // With 2 bits and i = 5, the value goes into byte 1 as its second field, and the shift is
        // 8 - 2 * 2 = 4.
        int shift = 8 - bits * (1 + static_cast<int>(i % per_byte));
        o[i / per_byte] |= static_cast<unsigned char>((value(i) & ((1 << bits) - 1)) << shift);
    }
    return out;
}

// Unpacks n values of `bits` bits into n bytes through `map`.
template <typename Map>
UmObject *unpack(const unsigned char *cp, long long n, int bits, Map map) {
    // The inverse of pack(), with the same bit order and no row padding. The caller must have
    // checked that cp holds n * bits bits rounded up to whole bytes, because no bounds are tested
    // here.
    int per_byte = 8 / bits;
    UmObject *out = new_image(n);
    if (out == nullptr)
        return nullptr;
    unsigned char *o = bytes_of(out);
    for (long long i = 0; i < n; i++) {
        int shift = 8 - bits * (1 + static_cast<int>(i % per_byte));
        o[i] = static_cast<unsigned char>(map((cp[i / per_byte] >> shift) & ((1 << bits) - 1)));
    }
    return out;
}

UmObject *imageop_grey2mono(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height, threshold;
    long long n = grey_image(args, "s#iii", &cp, &len, &width, &height, &threshold);
    if (n < 0 || !length_is(len, n))
        return nullptr;
    // The comparison is strict: with threshold 128, a grey of 128 gives 0 and 129 gives 1. A
    // negative threshold turns every pixel on, and one of 255 or more turns every pixel off.
    return pack(n, 1, [&](long long i) { return cp[i] > threshold ? 1 : 0; });
}

UmObject *imageop_grey2grey2(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, n))
        return nullptr;
    // Keeps the top two bits, so 200 becomes 3.
    return pack(n, 2, [&](long long i) { return cp[i] >> 6; });
}

UmObject *imageop_grey2grey4(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, n))
        return nullptr;
    // Keeps the top four bits, so 200 becomes 12.
    return pack(n, 4, [&](long long i) { return cp[i] >> 4; });
}

UmObject *imageop_dither2mono(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, n))
        return nullptr;
    // The brightness not yet shown, between 0 and 255 after each pixel. It runs on across row
    // ends. A flat grey of 128 gives 0 (sum 128), then 1 (sum 256, back to 0), so half of the bits
    // are set.
    int sum = 0;
    return pack(n, 1, [&](long long i) {
        sum += cp[i];
        if (sum > 255) {
            sum -= 256;
            return 1;
        }
        return 0;
    });
}

UmObject *imageop_dither2grey2(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, n))
        return nullptr;
    // The remainder carried to the next pixel, 0 to 127. Two pixels of 200 give s = 200, output 1,
    // remainder 72; then s = 272, output 2, remainder 16.
    int e = 0;
    return pack(n, 2, [&](long long i) {
        int s = e + cp[i];
        e = s & 0x7F;
        return (s >> 7) & 3;
    });
}

UmObject *imageop_mono2grey(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height, value0, value1;
    long long n = grey_image(args, "s#iiii", &cp, &len, &width, &height, &value0, &value1);
    if (n < 0 || !length_is(len, (n + 7) / 8))
        return nullptr;
    // Only the low byte of the two chosen values is used, so 511 acts as 255.
    return unpack(cp, n, 1, [&](int bit) { return (bit ? value1 : value0) & 0xFF; });
}

UmObject *imageop_grey22grey(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, (n + 3) / 4))
        return nullptr;
    // Spreads 0..3 evenly over a byte: 0, 85, 170, 255.
    return unpack(cp, n, 2, [](int v) { return v * 85; });
}

UmObject *imageop_grey42grey(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, (n + 1) / 2))
        return nullptr;
    // 15 * 17 is 255, so the largest value becomes full white.
    return unpack(cp, n, 4, [](int v) { return v * 17; });
}

// ---------------------------------------------------------------------------
// RGB pixels

// The layout flag: true unless the module's dictionary holds the int 0
// under "backward_compatible".
bool backward_compatible() {
    if (compat_key == nullptr && (compat_key = UmString_FromString("backward_compatible")) == nullptr) {
        UmErr_Clear();
        return true;
    }
    // A borrowed reference, so nothing is released here. A missing entry or one that is not an int
    // selects the compatible layout.
    UmObject *v = UmDict_GetItem(module_dict, compat_key);
    if (v == nullptr || !UmInt_Check(v))
        return true;
    // An int of -1 is a valid flag and counts as true; only an error set alongside it marks a
    // failed conversion. The error is cleared because the callers expect a plain answer.
    long flag = UmInt_AsLong(v);
    if (flag == -1 && UmErr_Occurred()) {
        UmErr_Clear();
        return true;
    }
    return flag != 0;
}

struct Rgb {
    int red, green, blue;
};

// The compatible layout has red, green and blue in bytes 0 to 2; the other has them in bytes 3, 2
// and 1. The remaining byte is not read. write_pixel must mirror this order and sets the spare
// byte to 0.
Rgb read_pixel(const unsigned char *p, bool compatible) {
    if (compatible)
        return {p[0], p[1], p[2]};
    return {p[3], p[2], p[1]};
}

void write_pixel(unsigned char *p, Rgb c, bool compatible) {
    if (compatible) {
        p[0] = static_cast<unsigned char>(c.red);
        p[1] = static_cast<unsigned char>(c.green);
        p[2] = static_cast<unsigned char>(c.blue);
        p[3] = 0;
    } else {
        p[0] = 0;
        p[1] = static_cast<unsigned char>(c.blue);
        p[2] = static_cast<unsigned char>(c.green);
        p[3] = static_cast<unsigned char>(c.red);
    }
}

// The 3-3-2 reduction of rgb2rgb8: red and green to 0..7, blue to 0..3.
Rgb reduce(Rgb c) {
    // The added 0.5 rounds to the nearest step. A channel of 128 gives 4.01, so 4, for red or
    // green, and 2.01, so 2, for blue; 255 gives exactly 7 or 3 after truncation.
    return {static_cast<int>(c.red / 255.0 * 7.0 + 0.5), static_cast<int>(c.green / 255.0 * 7.0 + 0.5),
            static_cast<int>(c.blue / 255.0 * 3.0 + 0.5)};
}

UmObject *imageop_rgb2rgb8(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, 4 * n))
        return nullptr;
    // Read once before the loop, so that the whole image uses one layout.
    bool compatible = backward_compatible();
    UmObject *out = new_image(n);
    if (out == nullptr)
        return nullptr;
    for (long long i = 0; i < n; i++) {
        Rgb c = reduce(read_pixel(cp + 4 * i, compatible));
        // Red takes the top three bits, blue the next two and green the low three. The reduced
        // ranges fit these fields without masking. Pure red is 7 << 5 = 224.
        bytes_of(out)[i] = static_cast<unsigned char>((c.red << 5) | (c.blue << 3) | c.green);
    }
    return out;
}

UmObject *imageop_rgb82rgb(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, n))
        return nullptr;
    bool compatible = backward_compatible();
    // n was checked as a pixel count only; new_image refuses a result whose four bytes per pixel
    // do not fit.
    UmObject *out = new_image(4 * n);
    if (out == nullptr)
        return nullptr;
    for (long long i = 0; i < n; i++) {
        // Takes the fields apart in the order rgb2rgb8 packs them. For r = 5 the stretching gives
        // 160 | 20 | 2 = 182, and for b = 2 it gives 128 | 32 | 8 | 2 = 170.
        int r = (cp[i] >> 5) & 7, b = (cp[i] >> 3) & 3, g = cp[i] & 7;
        // Each field is stretched by repeating its bits, so that its
        // largest value becomes 255.
        Rgb c = {(r << 5) | (r << 2) | (r >> 1), (g << 5) | (g << 2) | (g >> 1),
                 (b << 6) | (b << 4) | (b << 2) | b};
        write_pixel(bytes_of(out) + 4 * i, c, compatible);
    }
    return out;
}

UmObject *imageop_rgb2grey(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, 4 * n))
        return nullptr;
    bool compatible = backward_compatible();
    UmObject *out = new_image(n);
    if (out == nullptr)
        return nullptr;
    for (long long i = 0; i < n; i++) {
        Rgb c = read_pixel(cp + 4 * i, compatible);
        // In the compatible layout the channels are first cut to 0..7 and 0..3, so the greys come
        // out on that small scale. Pure red gives 0.30 * 7 = 2.1, so 2; in the other layout it
        // gives 76.
        if (compatible)
            c = reduce(c);
        int grey = static_cast<int>(0.30 * c.red + 0.59 * c.green + 0.11 * c.blue);
        bytes_of(out)[i] = static_cast<unsigned char>(grey > 255 ? 255 : grey);
    }
    return out;
}

UmObject *imageop_grey2rgb(UmObject *, UmObject *args) {
    const unsigned char *cp;
    int len, width, height;
    long long n = grey_image(args, "s#ii", &cp, &len, &width, &height);
    if (n < 0 || !length_is(len, n))
        return nullptr;
    bool compatible = backward_compatible();
    UmObject *out = new_image(4 * n);
    if (out == nullptr)
        return nullptr;
    for (long long i = 0; i < n; i++)
        write_pixel(bytes_of(out) + 4 * i, {cp[i], cp[i], cp[i]}, compatible);
    return out;
}

UmMethodDef imageop_methods[] = {
    {"crop", imageop_crop, METH_VARARGS, nullptr},
    {"scale", imageop_scale, METH_VARARGS, nullptr},
    {"grey2mono", imageop_grey2mono, METH_VARARGS, nullptr},
    {"grey2grey2", imageop_grey2grey2, METH_VARARGS, nullptr},
    {"grey2grey4", imageop_grey2grey4, METH_VARARGS, nullptr},
    {"dither2mono", imageop_dither2mono, METH_VARARGS, nullptr},
    {"dither2grey2", imageop_dither2grey2, METH_VARARGS, nullptr},
    {"mono2grey", imageop_mono2grey, METH_VARARGS, nullptr},
    {"grey22grey", imageop_grey22grey, METH_VARARGS, nullptr},
    {"grey42grey", imageop_grey42grey, METH_VARARGS, nullptr},
    {"tovideo", imageop_tovideo, METH_VARARGS, nullptr},
    {"rgb2rgb8", imageop_rgb2rgb8, METH_VARARGS, nullptr},
    {"rgb82rgb", imageop_rgb82rgb, METH_VARARGS, nullptr},
    {"rgb2grey", imageop_rgb2grey, METH_VARARGS, nullptr},
    {"grey2rgb", imageop_grey2rgb, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleException imageop_exceptions[] = {
    {"error", "imageop.error", &ImageopError},
};

// The dictionary is held for the layout flag; a module made again
// replaces it.
int keep_dict(UmObject *m) {
    // The dictionary is borrowed from the module, hence the extra reference. It is taken before
    // the old one is dropped, so the dictionary survives when both are the same object. On the
    // first call module_dict is still null.
    UmObject *d = UmModule_GetDict(m);
    Um_INCREF(d);
    Um_XDECREF(module_dict);
    module_dict = d;
    return 0;
}

const UmModuleSpec imageop_module = {
    .name = "imageop",
    .methods = imageop_methods,
    .exceptions = imageop_exceptions,
    .init = keep_dict,
};

}  // namespace

extern "C" void initimageop(void) { _UmModule_FromSpec(imageop_module); }
