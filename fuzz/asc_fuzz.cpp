// The emulator's ASC reader over arbitrary text: the quick way for the usual
// frame line and the general way give the same frames, or the same fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "asc.h"
#include "input_error.h"

namespace {

// Everything a reader hands on of a frame, in one text.
std::string describe(const qvhost::FrameView& f) {
    std::string text = std::to_string(f.timestampUs) + " " + std::string(f.iface) + " " + std::to_string(f.channel) +
                       " " + std::to_string(f.id) + " " + std::to_string(f.extended) + std::to_string(f.errorFrame) +
                       std::to_string(f.remote) + std::to_string(f.fd) + std::to_string(f.fdFlags) + " " +
                       std::to_string(f.line) + " " + std::to_string(f.length) + ":";
    for (unsigned i = 0; i < f.length && i < sizeof f.data; ++i) text += std::to_string(f.data[i]) + ",";
    return text;
}

std::vector<std::string> read(const std::string& text, bool quick, std::string& fault) {
    std::vector<std::string> frames;
    std::istringstream in(text);
    try {
        qvhost::readAsc(in, "fuzz.asc", [&](const qvhost::FrameView& f) {
            if (f.length > (f.fd ? 64 : 8)) std::abort();
            frames.push_back(describe(f));
        }, quick);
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
    if (read(text, true, quickFault) != read(text, false, generalFault) || quickFault != generalFault) std::abort();
    return 0;
}
