// Frames in the log format of candump -l: "(seconds.micros) iface ID#DATA",
// with 3 hexadecimal digits for a standard identifier and 8 for an extended
// one; "ID##F<data>" for a flexible-data-rate frame (F: its flags digit);
// "ID#R" for a remote request.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace qvhost {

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

// Parses one log line. Returns an empty text on success, else what is wrong.
std::string parseCandumpLine(const std::string& line, Frame& frame);

// Every frame of a log; blank lines are read over. Throws InputError with
// the file name and the line of the first malformed line.
std::vector<Frame> readCandump(std::istream& in, const std::string& fileName);

// One log line, without the line break.
std::string formatCandump(const Frame& frame);

}  // namespace qvhost
