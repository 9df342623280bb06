// UTF-16 (the host's text) to UTF-8 and back, without a code page: for the
// programs and tests around the library that talk UTF-8 (the emulator's
// output, the fake host's records, the DBC reader and the bindings
// generator, whose UTF-16 names the emulator reads back to UTF-8 with
// utf16ToUtf8). Unpaired surrogates and invalid UTF-8 become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qorvend/base.h"

namespace qorvend::platform {

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline std::string utf16ToUtf8(const qvchar* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char32_t unit = static_cast<uint16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            const char32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

// Zero-terminated; null gives an empty text.
inline std::string utf16ToUtf8(const qvchar* text) {
    if (text == nullptr) return {};
    size_t length = 0;
    while (text[length] != 0) ++length;
    return utf16ToUtf8(text, length);
}

// The character UTF-8 text holds at `p` (before `end`), and `p` moved past
// it. What UTF-8 does not allow (a stray or missing continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF) reads as U+FFFD, one
// byte at a time; `valid` tells which it was.
inline char32_t nextUtf8(const unsigned char*& p, const unsigned char* end, bool* valid = nullptr) {
    const unsigned char lead = *p;
    int extra = 0;
    char32_t cp = lead;
    char32_t least = 0;  // the smallest value that needs this many bytes
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        least = 0x10000;
    }
    bool ok = lead < 0x80 || extra > 0;
    for (int i = 1; ok && i <= extra; ++i) {
        if (end - p <= i || (p[i] & 0xC0) != 0x80) ok = false;
        else cp = (cp << 6) | (p[i] & 0x3F);
    }
    ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (valid != nullptr) *valid = ok;
    p += ok ? 1 + extra : 1;
    return ok ? cp : 0xFFFD;
}

// The offset of the first byte of `text` that is not valid UTF-8, or
// text.size() when it all is.
inline size_t firstInvalidUtf8(const std::string& text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    for (const unsigned char* p = begin; p < end;) {
        const unsigned char* at = p;
        bool valid = true;
        nextUtf8(p, end, &valid);
        if (!valid) return static_cast<size_t>(at - begin);
    }
    return text.size();
}

inline std::basic_string<qvchar> utf8ToUtf16(const std::string& text) {
    std::basic_string<qvchar> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        char32_t cp = nextUtf8(p, end);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<qvchar>(0xD800 + (cp >> 10));
            out += static_cast<qvchar>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<qvchar>(cp);
        }
    }
    return out;
}

}  // namespace qorvend::platform
