// The emulator's TRC reader over arbitrary text: every frame it hands out
// holds no more bytes than its kind allows, and written back by the TRC
// writer it reads the same; a refusal names the file and a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "database/input_error.h"
#include "frame_text.h"
#include "logs/trc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::vector<std::string> frames;
    std::string written = qvhost::formatTrcHeader(0);
    uint64_t number = 0;
    try {
        qvhost::readTrc(in, "fuzz.trc", [&](const qvhost::FrameView& f) {
            if (f.length > (f.fd ? 64 : 8) || f.line <= 0 || f.channel <= 0) std::abort();
            qvhost::FrameView copy = f;
            copy.line = 0;
            copy.iface = {};  // the bus as written: its number without leading zeros
            frames.push_back(qvfuzz::frameText(copy));
            qvhost::Frame frame;
            frame.id = f.id;
            frame.extended = f.extended;
            frame.errorFrame = f.errorFrame;
            frame.remote = f.remote;
            frame.fd = f.fd;
            frame.fdFlags = f.fdFlags;
            frame.data.assign(f.data, f.data + (f.errorFrame ? 0 : f.length));
            written += qvhost::formatTrcFrame(++number, f.timestampUs, f.channel, frame, true);
        });
    } catch (const qvhost::InputError& e) {
        if (std::string(e.what()).rfind("fuzz.trc:", 0) != 0) std::abort();
        return 0;
    }
    std::istringstream again(written);
    std::vector<std::string> reread;
    try {
        qvhost::readTrc(again, "again.trc", [&](const qvhost::FrameView& f) {
            qvhost::FrameView copy = f;
            copy.line = 0;
            copy.iface = {};
            reread.push_back(qvfuzz::frameText(copy));
        });
    } catch (const qvhost::InputError&) {
        std::abort();
    }
    if (reread != frames) std::abort();
    return 0;
}
