// nodes/: the plug-ins of a measurement, each a node loaded as a module of its own.

#include "nodes/run_nodes.h"

#include "report/report.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "bus/bus.h"
#include "bus/live_bus.h"
#include "measurement/measurement.h"
#include "nodes/node.h"
#include "report/report.h"

namespace qvhost {

namespace {

int networkOf(const Database& database, const std::string& option, const std::string& name) {
    const auto network = database.findNetwork(name);
    if (!network) throw UsageError(option + ": no network \"" + name + "\" (see --list)");
    return *network;
}

}  // namespace

int runNodes(const Options& options, const Database& database, ValueStore& values, Output& output,
             FrameSource& replay) {
    const bool severalNodes = options.nodes.size() > 1;
    // --echo brings a node's frames back to it over the bus too.
    const bool withBus = severalNodes || !options.buses.empty() || options.echo;
    SimulatedBus bus;
    MeasurementNetwork network;
    network.bitrates.assign(database.networks.size(), 0);
    if (!options.dbc.empty()) {
        if (const auto dbcNetwork = database.findNetwork(options.dbcNetwork)) {
            network.bitrates[static_cast<size_t>(*dbcNetwork)] = dbcBaudrate(options.dbc);
        }
    }
    for (const auto& [name, bits] : options.bitrates) {
        network.bitrates[static_cast<size_t>(networkOf(database, "--bitrate", name))] = bits;
    }
    for (const auto& [name, text] : options.buses) {
        const int index = networkOf(database, "--bus", name);
        if (bus.liveOf(index) != nullptr) throw UsageError("--bus: two live buses for network \"" + name + "\"");
        try {
            bus.addLive(makeLiveBus(text, index));
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string("--bus ") + name + "=" + e.what());
        }
    }
    network.bus = withBus ? &bus : nullptr;
    network.summary = severalNodes || !options.buses.empty() || !options.bitrates.empty();

    std::vector<std::unique_ptr<Node>> nodes = loadNodes(nameNodes(options.nodes));
    for (const auto& node : nodes) node->plugin().checkVersion();
    std::vector<MeasurementNode> run;
    for (const auto& node : nodes) {
        node->attach(std::make_unique<Emulator>(database, values, output));
        if (severalNodes) node->emulator().setNodeName(node->name());
        node->emulator().setNodeIndex(static_cast<int>(run.size()));
        run.push_back(MeasurementNode{node->name(), &node->entry(), &node->emulator(), node->path()});
    }
    // The report times the plug-ins' text on the measurement's clock.
    if (output.report() != nullptr) {
        const Emulator* first = &nodes.front()->emulator();
        output.report()->setClock([first] { return first->secondsSinceStart(); });
    }
    bus.openLive();
    return runMeasurement(options, run, network, output, replay);
}

}  // namespace qvhost
