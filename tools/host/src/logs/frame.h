// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// A frame as the log readers hand it out and the log writers take it, and
// the warnings the readers give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qvhost {

// Faults a log reader stepped over instead of refusing the log, one text
// each, naming the file and the line or byte.
using LogWarnings = std::vector<std::string>;

struct Frame {
    int64_t timestampUs = 0;  // microseconds since the epoch, as logged
    std::string iface;
    uint32_t id = 0;          // without the flag bits
    bool extended = false;
    bool errorFrame = false;  // bit 29 of an 8-digit identifier
    bool remote = false;
    bool fd = false;
    uint8_t fdFlags = 0;
    std::vector<uint8_t> data;
    long line = 0;  // where readCandump found it
};

// A frame as the log reader hands it out, without a heap allocation: the
// interface points into the line (valid during the callback only).
struct FrameView {
    int64_t timestampUs = 0;
    std::string_view iface;
    uint32_t id = 0;
    bool extended = false;
    bool errorFrame = false;
    bool remote = false;
    bool fd = false;
    uint8_t fdFlags = 0;
    uint8_t length = 0;
    uint8_t data[64] = {};
    long line = 0;    // of a text log; the frame's position in a binary one
    int channel = 0;  // ASC and BLF: the channel as logged (from 1); 0 for candump
    // ASC, TRC and BLF: logged as sent (Tx); false for a received frame (Rx)
    // and where the log gives no direction (candump, an ASC error frame).
    bool transmitted = false;
};

// A frame as a view, for the writers: the interface points into `frame`, and
// data bytes past the 64th are left out.
inline FrameView viewOf(const Frame& frame) {
    FrameView view;
    view.timestampUs = frame.timestampUs;
    view.iface = frame.iface;
    view.id = frame.id;
    view.extended = frame.extended;
    view.errorFrame = frame.errorFrame;
    view.remote = frame.remote;
    view.fd = frame.fd;
    view.fdFlags = frame.fdFlags;
    view.length = static_cast<uint8_t>(std::min<size_t>(frame.data.size(), sizeof view.data));
    if (view.length > 0) std::memcpy(view.data, frame.data.data(), view.length);
    view.line = frame.line;
    return view;
}

}  // namespace qvhost
