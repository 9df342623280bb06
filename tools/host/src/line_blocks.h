// Lines of a text log, read in blocks: quicker than a library call per line.
#pragma once

#include <algorithm>
#include <cstring>
#include <istream>
#include <string_view>
#include <vector>

namespace qvhost {

// Calls onLine for every line of the stream (without its line break), up to
// maxBytes bytes of it (all of it when negative). A last line without a
// line break is handed on too.
template <class OnLine>
void forEachLine(std::istream& in, std::streamsize maxBytes, OnLine&& onLine) {
    std::vector<char> buffer(size_t{64} << 10);
    size_t held = 0;  // the unfinished line at the start of the buffer
    for (;;) {
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the buffer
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
        while (const void* found = std::memchr(data + scanFrom, '\n', filled - scanFrom)) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(found) - data);
            onLine(std::string_view(data + lineStart, at - lineStart));
            lineStart = scanFrom = at + 1;
        }
        held = filled - lineStart;
        std::memmove(buffer.data(), data + lineStart, held);
    }
    if (held > 0) onLine(std::string_view(buffer.data(), held));
}

}  // namespace qvhost
