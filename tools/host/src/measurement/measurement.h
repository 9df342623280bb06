// measurement/: one measurement of the nodes, from Init to Stopped, on its clock.
//
// One measurement of a loaded plug-in, from the handshake to Stopped.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "cli/options.h"
#include "host_table/emulator.h"
#include "logs/candump.h"
#include "nodes/plugin.h"
#include "replay/packed_frames.h"
#include "replay/replay_input.h"

namespace qvhost {

// A node of the measurement: its entry points and its emulator.
struct MeasurementNode {
    std::string name;
    const EntryPoints* entry = nullptr;
    Emulator* emulator = nullptr;
    std::string plugin;  // the plug-in file
};

// The networks of a measurement with several nodes or live buses: the
// simulated bus, and the bit rate of each network (0: not known).
struct MeasurementNetwork {
    SimulatedBus* bus = nullptr;
    std::vector<int64_t> bitrates;  // by network index
    bool summary = false;           // print the lines per node and per network
};

// Runs the measurement of every node and returns the exit status. With a
// bus, the nodes' frames travel on it (and go out on its live buses).
int runMeasurement(const Options& options, const std::vector<MeasurementNode>& nodes, const MeasurementNetwork& network,
                   Output& output, FrameSource& replay);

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
