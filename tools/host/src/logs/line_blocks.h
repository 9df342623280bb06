// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// Lines of a text log, read in blocks: quicker than a library call per line.
#pragma once

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace qvhost {

// The longest line a text log reader takes: far beyond any frame line of
// the formats read (the longest, a CAN FD frame, takes a few hundred bytes),
// with room for long comment and header lines. A longer line is refused when
// this much of it is read, so that memory stays bounded.
constexpr size_t kMaxLogLine = size_t{64} << 10;

// What a text log reader says of a line longer than kMaxLogLine bytes.
inline std::string tooLongLine() {
    return "line longer than " + std::to_string(kMaxLogLine) + " bytes: no frame line is that long";
}

// Calls onLine for every line of the stream (without its line break), up to
// maxBytes bytes of it (all of it when negative). A last line without a
// line break is handed on too. A line longer than kMaxLogLine bytes is not:
// onTooLong() is called instead (it throws), after the lines before it;
// unless it is blanks only (its blanks are dropped as they come). A UTF-8
// byte order mark at the start of the file (the stream at position 0, or
// one that cannot tell its position) is no part of the first line; a part
// of a file read from further on starts at a line, never at a mark.
template <class OnLine, class OnTooLong>
void forEachLine(std::istream& in, std::streamsize maxBytes, OnLine&& onLine, OnTooLong&& onTooLong) {
    std::vector<char> buffer(kMaxLogLine + 1);
    size_t held = 0;            // the unfinished line at the start of the buffer
    bool blanksDropped = false;  // of the unfinished line, so far blanks only
    bool atStart = in.tellg() <= 0;  // where a byte order mark may be
    auto allBlank = [](std::string_view text) { return text.find_first_not_of(" \t\r\f\v") == std::string_view::npos; };
    auto lineDone = [&](std::string_view line) {
        if (blanksDropped && !allBlank(line)) onTooLong();
        blanksDropped = false;
        onLine(line);
    };
    for (;;) {
        if (held > kMaxLogLine) {
            if (!allBlank(std::string_view(buffer.data(), held))) onTooLong();
            blanksDropped = true;
            held = 0;
        }
        std::streamsize wanted = static_cast<std::streamsize>(buffer.size() - held);
        if (maxBytes >= 0) wanted = std::min(wanted, maxBytes);
        if (wanted == 0) break;
        in.read(buffer.data() + held, wanted);
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        if (maxBytes >= 0) maxBytes -= static_cast<std::streamsize>(got);
        const char* const data = buffer.data();
        const size_t filled = held + got;
        size_t lineStart = 0;
        size_t scanFrom = held;  // the held bytes hold no line break
        if (atStart && filled >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) lineStart = scanFrom = 3;
        atStart = false;
        while (const void* found = std::memchr(data + scanFrom, '\n', filled - scanFrom)) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(found) - data);
            lineDone(std::string_view(data + lineStart, at - lineStart));
            lineStart = scanFrom = at + 1;
        }
        held = filled - lineStart;
        std::memmove(buffer.data(), data + lineStart, held);
    }
    if (held > kMaxLogLine && !allBlank(std::string_view(buffer.data(), held))) onTooLong();
    if (held > 0 || blanksDropped) lineDone(std::string_view(buffer.data(), std::min(held, kMaxLogLine)));
}

}  // namespace qvhost
