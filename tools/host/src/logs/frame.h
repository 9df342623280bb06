// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// A frame as the log readers hand it out, and the warnings they give.
#pragma once

#include <cstdint>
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
};

}  // namespace qvhost
