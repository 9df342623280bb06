// replay/: the --replay input: a log's frames with their networks, handed to the measurement.
//
// The frames of a --replay log with their networks: read whole into a
// Replay, checked and counted, or streamed during the measurement
// (replay/replay_stream.h); openReplay chooses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "logs/detect.h"
#include "replay/log_file.h"
#include "replay/packed_frames.h"

namespace qvhost {

using InterfaceMap = std::vector<std::pair<std::string, std::string>>;

// Reads a log and finds the network of every frame, by --map, a network
// identifier, canN / vcanN, or (ASC, BLF, TRC) channel N as network N - 1.
// A log whose frames all come from one interface that names no network
// replays on fallbackNetwork, where that is given, with a warning saying so;
// several such interfaces are refused, naming the --map options to give.
// Throws InputError naming the log and the line: the first malformed line,
// else the first frame whose interface names no network. What the reader
// steps over goes to `warnings` when that is not null.
Replay readReplay(std::istream& in, const std::string& fileName, const Database& database,
                  const InterfaceMap& interfaceMap, std::streamsize maxBytes = -1,
                  LogFormat format = LogFormat::Candump, LogWarnings* warnings = nullptr,
                  const std::string& fallbackNetwork = {});

// A candump file of this size or more is read as two halves on two threads.
constexpr std::uintmax_t kTwoThreadsFrom = std::uintmax_t{4} << 20;

// readReplay for a log file, in the format detected when it was opened. A
// candump file of twoThreadsFrom bytes or more is read as two halves on two
// threads; when either half has a fault, the whole file is read again in one
// go, so that the fault reported is the same.
Replay readReplayFile(const LogFile& log, const Database& database, const InterfaceMap& interfaceMap,
                      std::uintmax_t twoThreadsFrom = kTwoThreadsFrom, LogWarnings* warnings = nullptr,
                      const std::string& fallbackNetwork = {});
// The same for the file at `path` (openLogFile).
Replay readReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                      std::uintmax_t twoThreadsFrom = kTwoThreadsFrom, LogWarnings* warnings = nullptr,
                      const std::string& fallbackNetwork = {});

// What checkReplayFile found: the log (with its format), how many frames it
// has, what the reader stepped over, and the frames packed in temporary
// files (in order), unless one of them could not be written.
struct ReplayCheck {
    LogFile file;
    size_t frames = 0;
    LogWarnings warnings;
    std::vector<std::shared_ptr<std::FILE>> spills;
    std::string assumedInterface;  // the one interface that named no network
    std::string assumedNetwork;    // and the network its frames went to
};

// Reads the log file as readReplayFile does, with the same faults, keeping
// the count of its frames in memory and the frames, packed, in temporary
// files: a stream then reads them back instead of reading the log again.
ReplayCheck checkReplayFile(const LogFile& log, const Database& database, const InterfaceMap& interfaceMap,
                            std::uintmax_t twoThreadsFrom = kTwoThreadsFrom, const std::string& fallbackNetwork = {});
ReplayCheck checkReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                            std::uintmax_t twoThreadsFrom = kTwoThreadsFrom, const std::string& fallbackNetwork = {});

// Frames from a Replay of its own.
class OwnedReplaySource : public FrameSource {
public:
    explicit OwnedReplaySource(Replay replay) : replay_(std::move(replay)), reader_(replay_) {}
    size_t nextFrames(ReplayFrame* frames, size_t max) override { return reader_.next(frames, max); }
    size_t total() const override { return replay_.size(); }

private:
    Replay replay_;
    Replay::Reader reader_;
};

// The frames of --replay, the one way a log becomes the measurement's frames:
// the log is opened and its format detected once (openLogFile); one whose
// frames pack into up to inMemoryUpTo bytes (a text log of up to twice that
// size) is read whole (readReplayFile, on two threads from kTwoThreadsFrom
// bytes), a longer one checked and then streamed (checkReplayFile,
// ReplayStream), so that memory stays within a bound whatever the log's length.
// Throws InputError for a log that does not check. What the reader stepped over
// goes to `warnings` when that is not null (once, although a streamed log is
// read twice), and so does a log without frames. A directory is refused; a pipe
// (any file that is not a regular one) is read once into a temporary file, of
// pipeLimit bytes at most.
// fallbackNetwork: see readReplay.
std::unique_ptr<FrameSource> openReplay(const std::string& path, const Database& database,
                                        const InterfaceMap& interfaceMap,
                                        std::uintmax_t inMemoryUpTo = std::uintmax_t{32} << 20,
                                        LogWarnings* warnings = nullptr, const std::string& fallbackNetwork = {},
                                        uint64_t pipeLimit = kDefaultPipeLimit);

}  // namespace qvhost
