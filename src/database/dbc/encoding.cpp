// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The text encoding of a DBC file: UTF-8 when all its bytes are, else
// Windows-1252 (what DBC editors write), converted to UTF-8 so that every
// name and unit the reader gives is UTF-8.

#include "database/dbc/reader.h"

#include "platform/unicode.h"

namespace qvhost::dbc {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0xA0 to 0xFF are U+00A0 to U+00FF, and
// 0x00 to 0x7F are ASCII. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) are the C1 controls of the same value, as
// Windows converts them: every byte stays a character of its own, so
// distinct names stay distinct.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace

char32_t windows1252Character(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kWindows1252[byte - 0x80] : byte;
}

FileText fileText(std::string bytes) {
    FileText out;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);  // UTF-8's byte-order mark
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const size_t invalid = qorvend::platform::firstInvalidUtf8(bytes);
    if (invalid == bytes.size()) {
        out.text = std::move(bytes);
        return out;
    }
    out.text.reserve(bytes.size() + bytes.size() / 8);
    long line = 1;
    for (const unsigned char* p = begin; p < end; ++p) {
        if (p - begin == static_cast<ptrdiff_t>(invalid)) out.invalidLine = line;
        if (*p == '\n') ++line;
        if (*p >= 0xC2 && out.utf8Line == 0) {
            // A character UTF-8 reads here: a sign that the file was meant
            // as UTF-8 and holds a stray byte.
            const unsigned char* q = p;
            bool valid = false;
            qorvend::platform::nextUtf8(q, end, &valid);
            if (valid) out.utf8Line = line;
        }
        qorvend::platform::appendUtf8(out.text, windows1252Character(*p));
    }
    return out;
}

}  // namespace qvhost::dbc
