// The emulator's ASC reader over arbitrary text: the quick way for the usual
// frame line and the general way give the same frames and warnings, or the
// same fault; every warning names the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "database/input_error.h"
#include "frame_text.h"
#include "logs/asc.h"

namespace {

std::vector<std::string> read(const std::string& text, bool quick, std::string& fault, qvhost::LogWarnings& warnings) {
    std::vector<std::string> frames;
    std::istringstream in(text);
    try {
        qvhost::readAsc(in, "fuzz.asc", [&](const qvhost::FrameView& f) {
            if (f.length > (f.fd ? 64 : 8)) std::abort();
            frames.push_back(qvfuzz::frameText(f));
        }, quick, &warnings);
    } catch (const qvhost::InputError& e) {
        fault = e.what();
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string quickFault;
    std::string generalFault;
    qvhost::LogWarnings quickWarnings;
    qvhost::LogWarnings generalWarnings;
    if (read(text, true, quickFault, quickWarnings) != read(text, false, generalFault, generalWarnings) ||
        quickFault != generalFault || quickWarnings != generalWarnings) {
        std::abort();
    }
    for (const std::string& warning : quickWarnings) {
        if (warning.rfind("fuzz.asc:", 0) != 0) std::abort();
    }
    return 0;
}
