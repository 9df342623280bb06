// measurement/: one measurement of the nodes, from Init to Stopped, on its clock.
//
// The closing summary of a measurement: what was sent, replayed and echoed,
// and with several nodes or live buses the traffic per node and network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "bus/bus.h"
#include "cli/output.h"
#include "measurement/measurement.h"

namespace qvhost {

// What a replay delivered: frames in all, and the remote requests among them.
struct Delivered {
    long frames = 0;
    long remote = 0;
    long echoed = 0;
};

struct Summary {
    const char* reason = "";
    double seconds = 0;      // the measurement's time
    double wallSeconds = 0;  // the wall clock's, shown when the two differ (--fast)
    bool simulated = false;
    bool replayGiven = false;
    size_t replayFrames = 0;
};

// Traffic per network for the summary, and per node.
struct Traffic {
    std::vector<long> frames;     // by network
    std::vector<uint64_t> bits;   // by network
    std::vector<long> received;   // by node
    // Frames live buses received that no node got: the measurement stopped first.
    std::map<int32_t, long> undeliveredLive;  // by network
    long undeliveredSent = 0;  // and the nodes' frames that no node got
    void count(int32_t network, const BusFrame& frame) {
        if (network < 0 || network >= kMaxCountedNetworks) return;
        const size_t n = static_cast<size_t>(network);
        if (n >= frames.size()) {
            frames.resize(n + 1, 0);
            bits.resize(n + 1, 0);
        }
        ++frames[n];
        bits[n] += frameBits(frame);
    }
};

// Prints the summary to stderr (nothing with -q).
void printSummary(Output& output, const std::vector<MeasurementNode>& nodes, const MeasurementNetwork& network,
                  const Traffic& traffic, const Summary& s, const Delivered& delivered);

// The rule that ends a measurement without --duration, as the summary names it.
const char* inputsReason(bool replayGiven, bool keysGiven);

}  // namespace qvhost
