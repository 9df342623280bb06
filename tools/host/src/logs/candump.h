// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// Frames in the log format of candump -l: "(seconds.micros) iface ID#DATA",
// with 3 hexadecimal digits for a standard identifier and 8 for an extended
// one; "ID##F<data>" for a flexible-data-rate frame (F: its flags digit);
// "ID#R" for a remote request.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "logs/frame.h"

namespace qvhost {

// Parses one log line. Returns an empty text on success, else what is wrong.
std::string parseCandumpLine(const std::string& line, Frame& frame);

// Parses the usual shape of a line, "(digits.digits) IFACE ID#HEX" with
// single spaces, an optional direction mark and no more than 12 digits of
// seconds, into the same frame parseCandumpLine reads. Returns false for
// every other line, well-formed or not: parseCandumpLine then decides.
bool parseCandumpLineFast(std::string_view line, FrameView& frame);

// Reads a log in blocks and calls onFrame for every frame in order; blank
// lines are read over. Throws InputError with the file name and the line of
// the first malformed line (frames before it have been handed out). Reads
// at most maxBytes bytes where that is not negative.
void readCandump(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
                 std::streamsize maxBytes = -1, LogWarnings* warnings = nullptr);

// Every frame of a log, as the reader above hands them out.
std::vector<Frame> readCandump(std::istream& in, const std::string& fileName);

// Appends one log line and its line break to `out` (without allocating when
// `out` has the room): a caller that reuses the string writes without
// allocations. An error frame shows bit 29 in an 8-digit identifier.
void appendCandump(std::string& out, const FrameView& frame);

// One log line, without the line break.
std::string formatCandump(const Frame& frame);

// Frames as candump prints them on the screen (without -l):
//   "  can0  123   [8]  01 02 03 04 05 06 07 08", an FD frame with a
//   two-digit length "[64]", "[2]  remote request", with -x "TX B E"
//   before the identifier, or the log form of the frame ("123##1AABB");
//   with -t a timestamp first: "(1600000000.123456)" (-ta, and -tz, -td
//   with fewer digits) or "(2020-09-13 12:26:40.123456)" (-tA, taken as UTC).
// Whether the line has that shape.
bool looksLikeCandumpScreen(std::string_view line);

// Reads a screen log as readCandump reads a log file. Delta timestamps
// (-td) are told from the others by a timestamp smaller than the one
// before it (the stream is read twice when it can seek); they add up.
void readCandumpScreen(std::istream& in, const std::string& fileName,
                       const std::function<void(const FrameView&)>& onFrame, LogWarnings* warnings = nullptr);

}  // namespace qvhost
