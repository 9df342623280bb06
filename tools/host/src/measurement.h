// One measurement of a loaded plug-in, from the handshake to Stopped.
#pragma once

#include <vector>

#include "candump.h"
#include "emulator.h"
#include "options.h"
#include "plugin.h"

namespace qvhost {

struct ReplayFrame {
    Frame frame;
    int network = 0;
};

// The network of every frame of a log, by --map, a network identifier, or
// canN / vcanN. Throws InputError naming the log and the line.
std::vector<ReplayFrame> assignNetworks(const std::vector<Frame>& frames, const Database& database,
                                        const std::vector<std::pair<std::string, std::string>>& interfaceMap,
                                        const std::string& fileName);

// Runs the measurement and returns the exit status. May end the process
// itself (std::_Exit) when Main does not return after a stop.
int runMeasurement(const Options& options, Plugin& plugin, Emulator& emulator, Output& output,
                   const std::vector<ReplayFrame>& replay);

// Installs the Ctrl-C (and termination) handler.
void installInterruptHandler();

}  // namespace qvhost
