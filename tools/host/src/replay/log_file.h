// replay/: the --replay input: a log's frames with their networks, handed to the measurement.
//
// A log file to replay, opened once: what is read (a pipe's copy in a
// temporary file), the name messages give it, and its format, detected once
// for every reading that follows.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "logs/detect.h"

namespace qvhost {

struct LogFile {
    std::string path;  // what is read: the file given, or a pipe's copy
    std::string name;  // in messages: the path given
    LogFormat format = LogFormat::Candump;
    std::shared_ptr<const void> keep;  // a pipe's copy, removed when its last owner goes
};

// The log at `path` with its format. A directory is refused; a pipe (any
// file that is not a regular one) is read once into a temporary file.
// Throws InputError naming `path`: a directory, a log that cannot be opened
// or copied, a format that is none of the replay formats.
LogFile openLogFile(const std::string& path);

// A stream over the file at `path`; throws InputError when it cannot be opened.
std::ifstream openLog(const std::string& path);

}  // namespace qvhost
