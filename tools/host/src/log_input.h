// The replay logs the emulator reads: candump, ASC and BLF.
#pragma once

#include <functional>
#include <istream>
#include <string>

#include "candump.h"

namespace qvhost {

enum class LogFormat { Candump, Asc, Blf };

// The format of the log at the stream's position, by its first bytes (BLF's
// signature, a candump line, an ASC header or frame line), else by the
// file name's suffix (.asc, .blf). The stream is back at its position
// afterwards. Throws InputError "FILE: not a candump, ASC or BLF log".
LogFormat detectLogFormat(std::istream& in, const std::string& fileName);

// Reads a log of that format, calling onFrame for every frame in order
// (maxBytes limits a candump log only; see readCandump). What the reader
// steps over goes to `warnings` when that is not null.
void readLog(LogFormat format, std::istream& in, const std::string& fileName,
             const std::function<void(const FrameView&)>& onFrame, std::streamsize maxBytes = -1,
             LogWarnings* warnings = nullptr);

}  // namespace qvhost
