// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// Frames of an ASC log: a text log of timestamped bus events, one per line,
// after a header that gives the number base and the timestamp form.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "logs/frame.h"

namespace qvhost {

// Whether the line can start an ASC log: a header line ("date", "base",
// "Begin Triggerblock", "internal events logged", a "//" comment) or a frame.
bool looksLikeAsc(std::string_view line);

// Reads the CAN and CAN FD frames, remote frames and error frames of an ASC
// log and calls onFrame for each in order, with its channel as logged (the
// interface is that number as text) and its direction (a CAN error frame
// line has none: received). Timestamps are microseconds since the
// start of the log ("timestamps relative": each adds to the one before).
// Other events are read over. Throws InputError with the file name and the
// line of a frame line that does not parse. The usual CAN frame line of a
// log in base hex goes a quicker way to the same frame; quickPath false
// reads every line the general way (a seam for tests).
void readAsc(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
             bool quickPath = true, LogWarnings* warnings = nullptr);

// An ASC log as the emulator writes it (base hex, absolute timestamps): the
// header with the wall-clock time of the start (startUs: microseconds since
// the epoch, shown in local time), a line per frame (seconds since the
// start, channel from 1), and the line that ends it. A frame's line gives
// its direction (Rx, or Tx when `transmitted`); an error frame's line is
// "TIME CHANNEL  ErrorFrame", without a direction, as python-can writes it.
std::string formatAscHeader(int64_t startUs);
std::string formatAscFrame(const Frame& frame, double seconds, int channel, bool transmitted);
// The same line appended to `out`, for a frame offsetUs microseconds after
// the start: the time is "%11.6f" of offsetUs / 1e6. Allocates nothing when
// `out` has the room.
void appendAscFrame(std::string& out, const FrameView& frame, int64_t offsetUs, int channel, bool transmitted);
std::string formatAscFooter();

}  // namespace qvhost
