// One measurement of a loaded plug-in, from the handshake to Stopped.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "candump.h"
#include "emulator.h"
#include "options.h"
#include "plugin.h"
#include "replay_input.h"
#include "replay_log.h"

namespace qvhost {

// Runs the measurement and returns the exit status. May end the process
// itself (std::_Exit) when Main does not return after a stop.
// `replay` hands out the frames of --replay.
int runMeasurement(const Options& options, const EntryPoints& entry, Emulator& emulator, Output& output,
                   FrameSource& replay);
inline int runMeasurement(const Options& options, Plugin& plugin, Emulator& emulator, Output& output,
                          FrameSource& replay) {
    return runMeasurement(options, plugin.entry(), emulator, output, replay);
}

}  // namespace qvhost
