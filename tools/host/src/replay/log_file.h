// replay/: the --replay input: a log's frames with their networks, handed to the measurement.
//
// A log file to replay, opened once: what is read (a pipe's copy in a
// temporary file), the name messages give it, and its format, detected once
// for every reading that follows.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "logs/detect.h"

namespace qvhost {

// A pipe's copy holds this many bytes at most, unless told otherwise.
constexpr uint64_t kDefaultPipeLimit = uint64_t{4} << 30;

// Ctrl-C while a log is read before the measurement.
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LogFile {
    std::string path;  // what is read: the file given, or a pipe's copy
    std::string name;  // in messages: the path given
    LogFormat format = LogFormat::Candump;
    std::shared_ptr<const void> keep;  // a pipe's copy, removed when its last owner goes
};

// The log at `path` with its format. A directory is refused; a pipe (any
// file that is not a regular one) is read once into a temporary file, up to
// `pipeLimit` bytes. Throws InputError naming `path`: a directory, a log
// that cannot be opened or copied or is longer than the limit, a format that
// is none of the replay formats; Interrupted on Ctrl-C during the copy.
LogFile openLogFile(const std::string& path, uint64_t pipeLimit = kDefaultPipeLimit);

// A stream over the file at `path`; throws InputError when it cannot be opened.
std::ifstream openLog(const std::string& path);

}  // namespace qvhost
