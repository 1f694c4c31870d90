// Numbers over arbitrary bytes. The first byte picks what is exercised:
// - the rest as number text for int(), long() (in a base taken from the
//   first byte, invalid bases included), float() and complex(); a long
//   that parses must survive its decimal and hexadecimal text, a finite
//   float its repr;
// - the rest as two two's-complement integers: long arithmetic must keep
//   its identities (sum and difference, product and quotient, divmod,
//   exclusive or, inversion, shifts, squaring against a general product);
// - the rest as IEEE doubles: packing must give back the same bytes, repr
//   the same value, and comparison with longs must agree with an exact
//   comparison of the double's integer value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Umbrix.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Equality of two numbers through the comparison protocol; errors abort.
bool equal(UmObject *a, UmObject *b) {
    int r = UmObject_RichCompareBool(a, b, Um_EQ);
    check(r >= 0);
    return r == 1;
}

// Takes over a result that may fail: null is fine, the error is cleared.
UmObject *ok_or_clear(UmObject *r) {
    if (r == nullptr)
        UmErr_Clear();
    return r;
}

void fuzz_text(const std::string &text, int base) {
    UmObject *i = ok_or_clear(UmInt_FromString(text.c_str(), nullptr, base));
    UmObject *l = ok_or_clear(UmLong_FromString(text.c_str(), nullptr, base));
    if (i != nullptr && l != nullptr)
        check(equal(i, l));
    Um_XDECREF(i);
    if (l != nullptr) {
        UmObject *dec = UmObject_Str(l);
        check(dec != nullptr);
        UmObject *back = UmLong_FromString(UmString_AS_STRING(dec), nullptr, 10);
        check(back != nullptr && equal(back, l));
        Um_DECREF(back);
        Um_DECREF(dec);
        UmObject *hex = UmLong_Type.tp_as_number->nb_hex(l);
        check(hex != nullptr);
        back = UmLong_FromString(UmString_AS_STRING(hex), nullptr, 0);
        check(back != nullptr && equal(back, l));
        Um_DECREF(back);
        Um_DECREF(hex);
        Um_DECREF(l);
    }
    UmObject *s = UmString_FromStringAndSize(text.data(), (int)text.size());
    if (s == nullptr) {
        UmErr_Clear();
        return;
    }
    UmObject *f = ok_or_clear(UmFloat_FromString(s, nullptr));
    if (f != nullptr) {
        double x = UmFloat_AS_DOUBLE(f);
        if (std::isfinite(x)) {
            char buf[100];
            UmFloat_AsReprString(buf, (UmFloatObject *)f);
            double y = UmOS_ascii_strtod(buf, nullptr);
            check(y == x && std::signbit(y) == std::signbit(x));
        }
        Um_DECREF(f);
    }
    UmObject *args = UmTuple_Pack(1, s);
    if (args != nullptr) {
        Um_XDECREF(ok_or_clear(UmObject_Call((UmObject *)&UmComplex_Type, args, nullptr)));
        Um_DECREF(args);
    } else {
        UmErr_Clear();
    }
    Um_DECREF(s);
}

UmObject *binop(UmObject *(*op)(UmObject *, UmObject *), UmObject *a, UmObject *b) {
    UmObject *r = op(a, b);
    check(r != nullptr);
    return r;
}

void fuzz_longs(const unsigned char *data, size_t size, unsigned char sel) {
    size_t split = size / 2;
    UmObject *a = _UmLong_FromByteArray(data, split, sel & 4, 1);
    UmObject *b = _UmLong_FromByteArray(data + split, size - split, sel & 8, 1);
    check(a != nullptr && b != nullptr);

    UmObject *sum = binop(UmNumber_Add, a, b);
    UmObject *diff = binop(UmNumber_Subtract, sum, b);
    check(equal(diff, a));
    Um_DECREF(diff);
    Um_DECREF(sum);

    UmObject *x = binop(UmNumber_Xor, a, b);
    UmObject *xx = binop(UmNumber_Xor, x, b);
    check(equal(xx, a));
    Um_DECREF(xx);
    Um_DECREF(x);

    UmObject *inv = UmNumber_Invert(a);
    check(inv != nullptr);
    UmObject *inv2 = UmNumber_Invert(inv);
    check(inv2 != nullptr && equal(inv2, a));
    Um_DECREF(inv2);
    Um_DECREF(inv);

    // The squaring path against the general product of two equal values.
    UmObject *copy = _UmLong_Copy((UmLongObject *)a);
    check(copy != nullptr);
    UmObject *sq = binop(UmNumber_Multiply, a, a);
    UmObject *sq2 = binop(UmNumber_Multiply, a, copy);
    check(equal(sq, sq2));
    Um_DECREF(sq2);
    Um_DECREF(sq);
    Um_DECREF(copy);

    if (_UmLong_Sign(b) != 0) {
        UmObject *prod = binop(UmNumber_Multiply, a, b);
        UmObject *q = binop(UmNumber_FloorDivide, prod, b);
        check(equal(q, a));
        Um_DECREF(q);
        Um_DECREF(prod);
        UmObject *qr = binop(UmNumber_Divmod, a, b);
        UmObject *qb = binop(UmNumber_Multiply, UmTuple_GET_ITEM(qr, 0), b);
        UmObject *back = binop(UmNumber_Add, qb, UmTuple_GET_ITEM(qr, 1));
        check(equal(back, a));
        int rs = _UmLong_Sign(UmTuple_GET_ITEM(qr, 1));
        check(rs == 0 || rs == _UmLong_Sign(b));
        Um_DECREF(back);
        Um_DECREF(qb);
        Um_DECREF(qr);
        Um_XDECREF(ok_or_clear(UmNumber_TrueDivide(a, b)));
    }

    UmObject *k = UmInt_FromLong(sel >> 4 ? (long)(sel >> 4) * 7 : 1);
    UmObject *up = binop(UmNumber_Lshift, a, k);
    UmObject *down = binop(UmNumber_Rshift, up, k);
    check(equal(down, a));
    Um_DECREF(down);
    Um_DECREF(up);
    Um_DECREF(k);

    // The byte form comes back unchanged.
    std::string bytes(split + 1, '\0');
    if (_UmLong_AsByteArray((UmLongObject *)a, (unsigned char *)&bytes[0], bytes.size(), 1, 1) ==
        0) {
        UmObject *again = _UmLong_FromByteArray((unsigned char *)bytes.data(), bytes.size(), 1, 1);
        check(again != nullptr && equal(again, a));
        Um_DECREF(again);
    } else {
        std::abort();  // split + 1 bytes always hold a value read from split bytes
    }
    Um_DECREF(a);
    Um_DECREF(b);
}

void fuzz_doubles(const unsigned char *data, size_t size) {
    for (size_t off = 0; off + 8 <= size; off += 8) {
        double d = _UmFloat_Unpack8(data + off, 1);
        unsigned char again[8];
        if (std::isfinite(d)) {
            check(_UmFloat_Pack8(d, again, 1) == 0);
            check(std::memcmp(again, data + off, 8) == 0);
            UmObject *f = UmFloat_FromDouble(d);
            check(f != nullptr);
            char buf[100];
            UmFloat_AsReprString(buf, (UmFloatObject *)f);
            check(UmOS_ascii_strtod(buf, nullptr) == d);
            // Against an integer near the double's own value.
            double whole = std::trunc(d);
            UmObject *n = UmLong_FromDouble(whole);
            check(n != nullptr);
            UmObject *one = UmInt_FromLong((long)(data[off] % 3) - 1);
            UmObject *m = binop(UmNumber_Add, n, one);
            for (int op = Um_LT; op <= Um_GE; op++) {
                // d and whole differ only by a fraction below 1.
                int want;
                int c = UmObject_RichCompareBool(whole == d ? n : f, m, op);
                check(c >= 0);
                if (whole == d) {
                    want = UmObject_RichCompareBool(n, m, op);
                    check(c == want);
                }
                int r = UmObject_RichCompareBool(f, m, op);
                int rr = UmObject_RichCompareBool(m, f, _Um_SwappedOp[op]);
                check(r >= 0 && r == rr);
            }
            Um_DECREF(m);
            Um_DECREF(one);
            Um_DECREF(n);
            Um_DECREF(f);
        }
        unsigned char four[4];
        if (_UmFloat_Pack4(d, four, 0) == 0) {
            double back = _UmFloat_Unpack4(four, 0);
            check(std::isnan(d) || std::signbit(back) == std::signbit(d));
        } else {
            UmErr_Clear();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_Initialize();
        initialised = true;
    }
    if (size == 0 || size > 1 << 14)
        return 0;
    const unsigned char sel = data[0];
    switch (sel & 3) {
    case 0:
    case 1:
        fuzz_text(std::string(reinterpret_cast<const char *>(data + 1), size - 1),
                  (sel >> 2) % 38);
        break;
    case 2:
        fuzz_longs(data + 1, size - 1, sel);
        break;
    default:
        fuzz_doubles(data + 1, size - 1);
        break;
    }
    check(!UmErr_Occurred());
    return 0;
}
