// One measurement of a loaded plug-in, from the handshake to Stopped.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "candump.h"
#include "emulator.h"
#include "log_input.h"
#include "options.h"
#include "plugin.h"
#include "replay_log.h"

namespace qvhost {

// Reads a log and finds the network of every frame, by --map, a network
// identifier, canN / vcanN, or (ASC and BLF) channel N as network N - 1.
// Throws InputError naming the log and the line: the first malformed line,
// else the first frame whose interface names no network.
Replay readReplay(std::istream& in, const std::string& fileName, const Database& database,
                  const std::vector<std::pair<std::string, std::string>>& interfaceMap, std::streamsize maxBytes = -1,
                  LogFormat format = LogFormat::Candump);

// readReplay for the log file at `path`, in the format its content (or
// name) shows. A candump file of twoThreadsFrom bytes or more is read as two
// halves on two threads; when either half has a fault, the whole file is
// read again in one go, so that the fault reported is the same.
Replay readReplayFile(const std::string& path, const Database& database,
                      const std::vector<std::pair<std::string, std::string>>& interfaceMap,
                      std::uintmax_t twoThreadsFrom = std::uintmax_t{4} << 20);

// Runs the measurement and returns the exit status. May end the process
// itself (std::_Exit) when Main does not return after a stop.
int runMeasurement(const Options& options, Plugin& plugin, Emulator& emulator, Output& output, const Replay& replay);

// Installs the Ctrl-C (and termination) handler.
void installInterruptHandler();

}  // namespace qvhost
