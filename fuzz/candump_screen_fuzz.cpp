// The emulator's reader of candump's screen output over arbitrary text:
// every frame holds no more bytes than its kind allows, a line the reader
// takes is one looksLikeCandumpScreen takes, and a refusal names the file
// and a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "database/input_error.h"
#include "logs/candump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    // A UTF-8 byte order mark at the start is no part of the first line.
    std::istringstream lines(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
    long lineNumber = 0;
    std::string line;
    try {
        qvhost::readCandumpScreen(in, "fuzz.txt", [&](const qvhost::FrameView& f) {
            if (f.length > (f.fd ? 64 : 8) || f.line <= lineNumber) std::abort();
            while (lineNumber < f.line && std::getline(lines, line)) ++lineNumber;
            if (lineNumber != f.line) std::abort();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!qvhost::looksLikeCandumpScreen(line)) std::abort();
        });
    } catch (const qvhost::InputError& e) {
        if (std::string(e.what()).rfind("fuzz.txt:", 0) != 0) std::abort();
    }
    return 0;
}
