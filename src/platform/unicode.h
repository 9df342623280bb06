// UTF-16 (the host's text) to UTF-8 and back, without a code page: for the
// programs and tests around the library that talk UTF-8 (the emulator's
// output, the fake host's records). Unpaired surrogates and invalid UTF-8
// become U+FFFD.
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

inline std::basic_string<qvchar> utf8ToUtf16(const std::string& text) {
    std::basic_string<qvchar> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        char32_t cp = 0xFFFD;
        int extra = 0;
        if (*p < 0x80) {
            cp = *p;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            extra = -1;
        }
        ++p;
        bool valid = extra >= 0;
        for (int i = 0; valid && i < extra; ++i, ++p) {
            if (p >= end || (*p & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (*p & 0x3F);
            }
        }
        if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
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
