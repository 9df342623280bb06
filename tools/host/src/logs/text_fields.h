// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// Numbers as the text log writers lay them out, what printf's %u, %d, %X
// and their widths give, written by hand into a buffer the caller sized: a
// writer formats millions of frames a second and allocates nothing. Each
// writes straight where the text goes, without a copy through a scratch
// buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qvhost::textfields {

struct DigitTables {
    char decimalPairs[200];  // "00" to "99"
    char hexPairs[512];      // "00" to "FF"
    uint64_t powersOf10[20];
    constexpr DigitTables() : decimalPairs(), hexPairs(), powersOf10() {
        for (int i = 0; i < 100; ++i) {
            decimalPairs[2 * i] = static_cast<char>('0' + i / 10);
            decimalPairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        constexpr char kHex[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            hexPairs[2 * i] = kHex[i >> 4];
            hexPairs[2 * i + 1] = kHex[i & 0xF];
        }
        uint64_t power = 1;
        for (int i = 0; i < 20; ++i, power *= 10) powersOf10[i] = power;
    }
};
inline constexpr DigitTables kDigits;
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// A byte as two uppercase hexadecimal digits ("%02X").
inline char* hexByte(char* p, uint8_t byte) {
    std::memcpy(p, kDigits.hexPairs + 2 * byte, 2);
    return p + 2;
}

// How many decimal digits v has (1 for 0).
inline int decimalDigits(uint64_t v) {
    // log10 from log2 (1233 / 4096 ~ log10(2)), then one comparison to settle
    // it; v | 1 has as many digits as v, and 0 has one.
    const uint64_t odd = v | 1;
    const int estimate = (std::bit_width(odd) * 1233) >> 12;
    return estimate + (odd >= kDigits.powersOf10[estimate] ? 1 : 0);
}

// The n decimal digits of v (n from decimalDigits, or more for leading zeros) at p.
inline void decimalAt(char* p, uint64_t v, int n) {
    char* end = p + n;
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, kDigits.decimalPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, kDigits.decimalPairs + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    while (end > p) *--end = '0';
}

inline char* spaces(char* p, int n) {
    for (; n > 0; --n) *p++ = ' ';
    return p;
}

// "%*llu": right-aligned in `width`; a negative width left-aligns ('-').
inline char* unsignedField(char* p, uint64_t v, int width = 0) {
    const int n = decimalDigits(v);
    if (width > n) p = spaces(p, width - n);
    decimalAt(p, v, n);
    p += n;
    return width < -n ? spaces(p, -width - n) : p;
}

// "%*lld".
inline char* signedField(char* p, int64_t v, int width = 0) {
    if (v >= 0) return unsignedField(p, static_cast<uint64_t>(v), width);
    // The magnitude in unsigned arithmetic: the most negative value has no positive.
    const uint64_t magnitude = 0 - static_cast<uint64_t>(v);
    const int n = decimalDigits(magnitude) + 1;
    if (width > n) p = spaces(p, width - n);
    *p = '-';
    decimalAt(p + 1, magnitude, n - 1);
    p += n;
    return width < -n ? spaces(p, -width - n) : p;
}

// Exactly `count` decimal digits of v, with leading zeros ("%0*llu" of a
// value below 10^count).
inline char* zeroPadded(char* p, uint64_t v, int count) {
    decimalAt(p, v, count);
    return p + count;
}

// "%0*X": the uppercase hexadecimal digits of v, at least minDigits (1 or
// more) of them, in a field of `width` as unsignedField's.
inline char* hex(char* p, uint32_t v, int minDigits, int width = 0) {
    const int needed = (std::bit_width(v) + 3) / 4;
    const int n = needed > minDigits ? needed : minDigits;
    if (width > n) p = spaces(p, width - n);
    for (int i = n - 1; i >= 0; --i) {
        p[i] = kHexDigits[v & 0xF];
        v >>= 4;
    }
    p += n;
    return width < -n ? spaces(p, -width - n) : p;
}

}  // namespace qvhost::textfields
