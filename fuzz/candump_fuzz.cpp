// The emulator's candump reader over arbitrary text. Every line is either
// refused with a reason or read into a frame that writes back as a line
// reading the same; a line the fast parser takes reads the same through the
// full parser; the block-wise log reader gives the frames of the line-wise
// reading, or names the line of its first fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "database/input_error.h"
#include "logs/candump.h"

namespace {

bool sameFrame(const qvhost::Frame& a, const qvhost::Frame& b, bool compareData) {
    return a.timestampUs == b.timestampUs && a.iface == b.iface && a.id == b.id && a.extended == b.extended &&
           a.errorFrame == b.errorFrame && a.remote == b.remote && a.fd == b.fd && a.fdFlags == b.fdFlags &&
           (!compareData || a.data == b.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<qvhost::Frame> lineFrames;
    long faultLine = 0;
    long lineNumber = 0;
    // A UTF-8 byte order mark at the start is no part of the first line.
    std::istringstream lines(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        qvhost::Frame frame;
        const std::string error = qvhost::parseCandumpLine(line, frame);
        qvhost::FrameView view;
        if (qvhost::parseCandumpLineFast(line, view)) {
            if (!error.empty()) std::abort();
            qvhost::Frame fast;
            fast.timestampUs = view.timestampUs;
            fast.iface = view.iface;
            fast.id = view.id;
            fast.extended = view.extended;
            fast.errorFrame = view.errorFrame;
            fast.remote = view.remote;
            fast.fd = view.fd;
            fast.fdFlags = view.fdFlags;
            fast.data.assign(view.data, view.data + view.length);
            if (!sameFrame(fast, frame, true)) std::abort();
        }
        if (!error.empty()) {
            if (line.find_first_not_of(" \t") != std::string::npos && faultLine == 0) faultLine = lineNumber;
            continue;
        }
        if (frame.data.size() > (frame.fd ? 64u : 8u)) std::abort();
        qvhost::Frame again;
        if (!qvhost::parseCandumpLine(qvhost::formatCandump(frame), again).empty()) std::abort();
        if (!sameFrame(frame, again, !frame.remote)) std::abort();
        frame.line = lineNumber;
        lineFrames.push_back(std::move(frame));
    }

    std::istringstream in(text);
    try {
        const std::vector<qvhost::Frame> frames = qvhost::readCandump(in, "fuzz.log");
        if (faultLine != 0 || frames.size() != lineFrames.size()) std::abort();
        for (size_t i = 0; i < frames.size(); ++i) {
            if (!sameFrame(frames[i], lineFrames[i], true) || frames[i].line != lineFrames[i].line) std::abort();
        }
    } catch (const qvhost::InputError& e) {
        if (faultLine == 0 || std::string(e.what()).rfind("fuzz.log:" + std::to_string(faultLine) + ": ", 0) != 0) {
            std::abort();
        }
    }
    return 0;
}
