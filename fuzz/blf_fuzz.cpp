// The emulator's BLF reader over arbitrary bytes: it hands on frames or
// refuses the file with a fault naming a byte, never anything else; every
// warning names a byte too; and it reads the same file the same way every
// time (its containers are inflated on threads of their own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "database/input_error.h"
#include "frame_text.h"
#include "logs/blf.h"

namespace {

std::vector<std::string> read(const std::string& bytes, std::string& fault) {
    std::vector<std::string> frames;
    std::istringstream in(bytes);
    qvhost::LogWarnings warnings;
    try {
        qvhost::readBlf(
            in, "fuzz.blf",
            [&](const qvhost::FrameView& f) {
                if (f.length > (f.fd ? 64 : 8)) std::abort();
                frames.push_back(qvfuzz::frameText(f));
            },
            &warnings);
    } catch (const qvhost::InputError& e) {
        fault = e.what();
        if (fault.rfind("fuzz.blf: byte ", 0) != 0) std::abort();
    }
    for (const std::string& warning : warnings) {
        if (warning.rfind("fuzz.blf: byte ", 0) != 0) std::abort();
        frames.push_back("warning " + warning);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string first;
    std::string second;
    if (read(bytes, first) != read(bytes, second) || first != second) std::abort();
    return 0;
}
