// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// Frames of a TRC log: a text log of CAN messages, one per line, after a
// header of ';' lines. Versions 1.0 to 1.3 number the lines "N)"; 2.0 and
// 2.1 name their columns in ";$COLUMNS=".
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "logs/frame.h"

namespace qvhost {

// Whether the line shows a TRC log: its version line (";$FILEVERSION=") or
// a version 1.x message line ("N) TIME ...").
bool looksLikeTrc(std::string_view line);

// Reads the data frames, remote requests and error frames of a TRC log and
// calls onFrame for each in order, with its bus as the channel (1 where the
// version has no bus column), the interface that number as text, and its
// direction (received where the version gives none).
// Timestamps are the time offsets (microseconds from the start of the log).
// Status and other events are read over. Throws InputError with the file
// name and the line of a message line that does not parse.
void readTrc(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
             LogWarnings* warnings = nullptr);

// A TRC log of version 2.1 as the emulator writes it: the header (startUs:
// microseconds since the epoch of the first frame), then one line per frame.
std::string formatTrcHeader(int64_t startUs);
// A frame: its number (from 1), microseconds since the start, bus (from 1),
// direction (Rx, or Tx when `transmitted`).
std::string formatTrcFrame(uint64_t number, int64_t offsetUs, int bus, const Frame& frame, bool transmitted);
// The same line appended to `out`; allocates nothing when `out` has the room.
void appendTrcFrame(std::string& out, uint64_t number, int64_t offsetUs, int bus, const FrameView& frame,
                    bool transmitted);

}  // namespace qvhost
