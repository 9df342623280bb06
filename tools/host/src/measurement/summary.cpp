// measurement/: one measurement of the nodes, from Init to Stopped, on its clock.

#include "measurement/summary.h"

#include <cstdio>
#include <map>
#include <string>

#include "bus/live_bus.h"

namespace qvhost {

// Builds the closing report of a measurement in one string and writes it to stderr in a single
// call at the end. The counts are only read here: sent frames come from each node's emulator,
// received frames and bits per network from the traffic, replay and echo counts from the
// deliveries, and drops from the bus. Lines per node, per network and per live bus appear only
// when the network asks for a summary. inputsReason words the stop reason for a run whose Main has
// returned.
void printSummary(Output& output, const std::vector<MeasurementNode>& nodes, const MeasurementNetwork& network,
                  const Traffic& traffic, const Summary& s, const Delivered& delivered) {
    if (output.quiet()) return;
    output.clearStatus();
    // The one buffer is reused for each entry, so it must be appended to the text before the next
    // snprintf overwrites it.
    std::string text;
    char line[256];
    // On a simulated clock the seconds are replay time, which can differ from the time the run
    // took, so both are printed.
    if (s.simulated) {
        std::snprintf(line, sizeof line,
                      "qorvend-host: measurement stopped (%s) after %.3f s on the replay's clock (%.3f s of wall-clock "
                      "time)\n",
                      s.reason, s.seconds, s.wallSeconds);
    } else {
        std::snprintf(line, sizeof line, "qorvend-host: measurement stopped (%s) after %.3f s\n", s.reason, s.seconds);
    }
    text += line;
    long sent = 0;
    long others = 0;
    // Keyed by name: a message sent 10 times by one node and 5 times by another becomes one line
    // of 15, and the lines come out sorted by name.
    std::map<std::string, long> perMessage;
    for (const MeasurementNode& node : nodes) {
        sent += node.emulator->sent();
        // Starts at zero for each node and is added only after the loop, since sentPerMessage
        // receives its address when the loop begins.
        long nodeOthers = 0;
        for (const auto& [name, count] : node.emulator->sentPerMessage(&nodeOthers)) perMessage[name] += count;
        others += nodeOthers;
    }
    std::snprintf(line, sizeof line, "  frames sent: %ld\n", sent);
    text += line;
    for (const auto& [name, count] : perMessage) {
        std::snprintf(line, sizeof line, "  %8ld  %s\n", count, name.c_str());
        text += line;
    }
    if (others > 0) {
        // Beyond some thousands of identifiers only the busiest are counted apart.
        std::snprintf(line, sizeof line, "  %8ld  frames of other identifiers\n", others);
        text += line;
    }
    if (delivered.echoed > 0) {
        std::snprintf(line, sizeof line, "  frames echoed to the plug-in: %ld\n", delivered.echoed);
        text += line;
    }
    // Tied to the option, not to a count, so a replay that delivered nothing still shows as 0 of
    // its total.
    if (s.replayGiven) {
        std::snprintf(line, sizeof line, "  frames replayed: %ld of %zu\n", delivered.frames, s.replayFrames);
        text += line;
    }
    if (delivered.remote > 0) {
        std::snprintf(line, sizeof line, "  remote requests replayed: %ld (delivered without data bytes)\n",
                      delivered.remote);
        text += line;
    }
    const SimulatedBus* bus = network.bus;
    // The argument is the node's position in the node list; without a bus the count is 0.
    auto droppedOf = [bus](size_t node) { return bus != nullptr ? bus->droppedFromNode(static_cast<int>(node)) : 0L; };
    // Asks for node 0 only, because with a summary the loop over the nodes reports the drops of
    // each.
    if (!network.summary && droppedOf(0) > 0) {
        std::snprintf(line, sizeof line, "  frames sent and dropped: %ld (sent while the bus's queue was full)\n",
                      droppedOf(0));
        text += line;
    }
    if (traffic.undeliveredSent > 0) {
        std::snprintf(line, sizeof line, "  frames sent and not delivered: %ld (the measurement stopped first)\n",
                      traffic.undeliveredSent);
        text += line;
    }
    if (network.summary) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            std::snprintf(line, sizeof line, "  node %s: %ld frames sent, %ld received\n", nodes[i].name.c_str(),
                          nodes[i].emulator->sent(), i < traffic.received.size() ? traffic.received[i] : 0L);
            text += line;
            if (droppedOf(i) > 0) {
                // Sent from a callback with the bus's queue full, or after the stop.
                std::snprintf(line, sizeof line, "    %ld of them dropped: the bus's queue was full or closed\n",
                              droppedOf(i));
                text += line;
            }
        }
        // Needs at least one node, as front() on an empty vector is undefined. This node's
        // emulator supplies the network names for the whole list.
        const Emulator& first = *nodes.front().emulator;
        for (size_t n = 0; n < traffic.frames.size(); ++n) {
            if (traffic.frames[n] == 0) continue;
            const std::string name = first.networkIdentifier(static_cast<int>(n));
            // The rates may cover fewer networks than the traffic; one past their end counts as 0,
            // not known.
            const int64_t rate = n < network.bitrates.size() ? network.bitrates[n] : 0;
            if (rate > 0 && s.seconds > 0) {
                // Bits carried as a share of what the rate allows in the measured time: 250000
                // bits in 2 s at 500000 bit/s give 25.00 %. The check above keeps the divisor from
                // being zero.
                const double load = 100.0 * static_cast<double>(traffic.bits[n]) / (static_cast<double>(rate) * s.seconds);
                std::snprintf(line, sizeof line, "  network %s: %ld frames, bus load %.2f %% at %lld bit/s\n",
                              name.c_str(), traffic.frames[n], load, static_cast<long long>(rate));
            } else {
                std::snprintf(line, sizeof line, "  network %s: %ld frames (bus load: no bit rate known)\n",
                              name.c_str(), traffic.frames[n]);
            }
            text += line;
        }
        if (network.bus != nullptr) {
            for (const auto& live : network.bus->live()) {
                std::snprintf(line, sizeof line, "  live bus %s: %ld frames out, %ld in\n", live->description().c_str(),
                              live->sentFrames(), live->receivedFrames());
                text += line;
                const long dropped = network.bus->droppedFromLive(live->network());
                if (dropped > 0) {
                    std::snprintf(line, sizeof line, "    %ld of them dropped: the nodes did not keep up\n", dropped);
                    text += line;
                }
                // Looked up with find because the map is const here; a network without an entry
                // gets no line.
                const auto undelivered = traffic.undeliveredLive.find(live->network());
                if (undelivered != traffic.undeliveredLive.end()) {
                    std::snprintf(line, sizeof line, "    %ld of them not delivered: the measurement stopped first\n",
                                  undelivered->second);
                    text += line;
                }
            }
        }
    }
    // Outside the summary block, so these drops are reported even when no summary was asked for.
    if (network.bus != nullptr) {
        // Datagrams are checked as CAN frames: what is none is dropped, never passed on.
        for (const auto& live : network.bus->live()) {
            if (live->droppedDatagrams() == 0) continue;
            std::snprintf(line, sizeof line, "  live bus %s: %ld datagrams dropped as not a CAN frame\n",
                          live->description().c_str(), live->droppedDatagrams());
            text += line;
        }
    }
    // Flushed before the report is written, so that pending output does not turn up after it.
    output.flush();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Both inputs are tested together first, or the replay test would catch that case and leave out
// the keys. The results are string literals, so the caller may keep the pointer and must not free
// it.
const char* inputsReason(bool replayGiven, bool keysGiven) {
    if (replayGiven && keysGiven) return "Main returned, replay and keys delivered";
    if (replayGiven) return "Main returned, replay delivered";
    if (keysGiven) return "Main returned, keys delivered";
    return "Main returned";
}

}  // namespace qvhost
