// Telling the log formats apart and reading the text ones, over arbitrary
// bytes: a format is found or the file refused; whatever the reader then
// hands out, steps over or refuses names the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "database/input_error.h"
#include "logs/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    qvhost::LogFormat format;
    try {
        format = qvhost::detectLogFormat(in, "fuzz.log");
    } catch (const qvhost::InputError& e) {
        if (std::string(e.what()).rfind("fuzz.log: ", 0) != 0) std::abort();
        return 0;
    }
    if (in.tellg() != 0) std::abort();
    if (format == qvhost::LogFormat::Blf) return 0;  // the BLF target's
    qvhost::LogWarnings warnings;
    try {
        qvhost::readLog(format, in, "fuzz.log", [](const qvhost::FrameView& f) {
            if (f.length > (f.fd ? 64 : 8)) std::abort();
        }, -1, &warnings);
    } catch (const qvhost::InputError& e) {
        if (std::string(e.what()).rfind("fuzz.log:", 0) != 0) std::abort();
    }
    for (const std::string& warning : warnings) {
        if (warning.rfind("fuzz.log:", 0) != 0) std::abort();
    }
    return 0;
}
