// nodes/: the plug-ins of a measurement, each a node loaded as a module of its own.
//
// A measurement of one or more nodes: loads them, makes each its emulator,
// sets up the simulated bus and the live buses, and runs it.
#pragma once

#include "cli/options.h"
#include "cli/output.h"
#include "database/database.h"
#include "host_table/values.h"
#include "replay/replay_input.h"

namespace qvhost {

// Returns the exit status; throws UsageError for a network --bus or
// --bitrate does not know, std::runtime_error for a plug-in or a live bus
// that fails to load or open. One node without live buses is the
// measurement of a single plug-in, exactly.
int runNodes(const Options& options, const Database& database, ValueStore& values, Output& output,
             FrameSource& replay);

}  // namespace qvhost
