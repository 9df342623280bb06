// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.
//
// The replay logs the emulator reads: candump (log file and screen
// output), ASC, BLF and TRC.
#pragma once

#include <functional>
#include <istream>
#include <string>

#include "logs/candump.h"

namespace qvhost {

enum class LogFormat { Candump, Asc, Blf, CandumpScreen, Trc };

// The format of the log at the stream's position, by its content: BLF's
// signature, else the first line of the first 64 KiB that is a frame or a
// header line of a format (other lines, such as comments, are read over).
// A file with nothing but blanks is a candump log without frames. The
// stream is back at its position afterwards. Throws InputError
// "FILE: not a candump, ASC, BLF or TRC log", or "FILE: saved as UTF-16 ..."
// for a text in UTF-16.
LogFormat detectLogFormat(std::istream& in, const std::string& fileName);

// Reads a log of that format, calling onFrame for every frame in order
// (maxBytes limits a candump log file only; see readCandump). What the
// reader steps over goes to `warnings` when that is not null.
void readLog(LogFormat format, std::istream& in, const std::string& fileName,
             const std::function<void(const FrameView&)>& onFrame, std::streamsize maxBytes = -1,
             LogWarnings* warnings = nullptr);

}  // namespace qvhost
