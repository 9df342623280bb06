// replay/: the --replay input: a log's frames with their networks, handed to the measurement.
//
// A log's frames with the network of each: the one reader under every
// reading of a replay log (whole, in halves, checked or streamed), over the
// format's own reader (logs/detect.h), and the packing of a frame. Private
// to replay/.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/input_error.h"
#include "replay/replay_input.h"

namespace qvhost {

// Frames per chunk of a stream, and chunks read ahead per reader: a few
// megabytes in all.
inline constexpr size_t kChunkFrames = 8192;
inline constexpr size_t kChunksAhead = 6;
// The most a chunk packs into (a frame takes at most 85 bytes).
inline constexpr size_t kChunkBytes = kChunkFrames * 85;

inline std::optional<int> canInterfaceNumber(const std::string& iface) {
    for (const char* prefix : {"vcan", "can"}) {
        const std::string p(prefix);
        if (iface.size() > p.size() && iface.compare(0, p.size(), p) == 0 && iface.size() - p.size() <= 3 &&
            iface.find_first_not_of("0123456789", p.size()) == std::string::npos) {
            return std::atoi(iface.c_str() + p.size());
        }
    }
    return std::nullopt;
}

// Reads the log and calls onFrame(frame, network) for every frame. Throws
// InputError: the first malformed line, else the first frame whose
// interface names no network. When every frame comes from one interface
// that names no network, and `fallback` names a network, the frames go to
// that network, with a warning; `assumed` (where not null) is then that
// interface.
template <class OnFrame>
void scanLog(std::istream& in, const std::string& fileName, const Database& database, const InterfaceMap& interfaceMap,
             std::streamsize maxBytes, LogFormat format, LogWarnings* warnings, OnFrame&& onFrame,
             const std::string& fallback = {}, std::string* assumed = nullptr) {
    // The network of each interface name, worked out once.
    struct Interface {
        std::string name;
        std::optional<int> network;
    };
    // A log has a few interfaces: the first ones are found by a byte loop,
    // which beats a library call per frame; any further ones in a map.
    constexpr size_t kScanned = 8;
    std::vector<Interface> interfaces;
    std::map<std::string, std::optional<int>, std::less<>> moreInterfaces;
    auto networkOf = [&](std::string_view iface, int channel) -> std::optional<int> {
        for (const Interface& known : interfaces) {
            if (known.name.size() != iface.size()) continue;
            size_t i = 0;
            while (i < iface.size() && known.name[i] == iface[i]) ++i;
            if (i == iface.size()) return known.network;
        }
        if (const auto found = moreInterfaces.find(iface); found != moreInterfaces.end()) return found->second;
        const std::string name(iface);
        std::optional<int> network;
        for (const auto& [mapped, target] : interfaceMap) {
            if (mapped == name) network = database.findNetwork(target);
        }
        if (!network && channel > 0) network = channel - 1;
        if (!network) network = database.findNetwork(name);
        if (!network) network = canInterfaceNumber(name);
        if (network && (*network < 0 || static_cast<size_t>(*network) >= database.networks.size())) {
            network.reset();
        }
        if (interfaces.size() < kScanned) interfaces.push_back(Interface{name, network});
        else moreInterfaces.emplace(name, network);
        return network;
    };

    // A malformed line anywhere in the log is reported before an unknown interface.
    const std::optional<int> fallbackNetwork =
        fallback.empty() ? std::nullopt : database.findNetwork(fallback);
    bool unknown = false;  // refused, once the rest is checked for malformed lines
    bool anyKnown = false;
    long unknownLine = 0;
    std::vector<std::string> unknownNames;  // in the order met, the first few
    bool unknownIsChannel = false;
    readLog(
        format, in, fileName,
        [&](const FrameView& frame) {
            const std::optional<int> network = networkOf(frame.iface, frame.channel);
            if (network) {
                anyKnown = true;
                if (!unknownNames.empty()) unknown = true;
                if (!unknown) onFrame(frame, *network);
                return;
            }
            if (unknownNames.empty()) {
                unknownLine = frame.line;
                unknownIsChannel = frame.channel > 0;
            }
            if (std::find(unknownNames.begin(), unknownNames.end(), frame.iface) == unknownNames.end()) {
                if (unknownNames.size() < 16) unknownNames.emplace_back(frame.iface);
                if (unknownNames.size() > 1) unknown = true;
            }
            if (anyKnown || !fallbackNetwork) unknown = true;
            if (!unknown) onFrame(frame, *fallbackNetwork);
        },
        maxBytes, warnings);
    const char* const kind = unknownIsChannel ? "channel" : "interface";
    auto quoted = [&](const std::string& name) { return unknownIsChannel ? name : "\"" + name + "\""; };
    if (unknown && (anyKnown || unknownNames.size() == 1)) {
        throw InputError(fileName, unknownLine,
                         std::string(kind) + " " + quoted(unknownNames.front()) + " names no network (use --map " +
                             unknownNames.front() + "=NETWORK)");
    }
    if (unknown) {
        std::string names;
        std::string maps;
        for (const std::string& name : unknownNames) {
            names += (names.empty() ? "" : ", ") + quoted(name);
            maps += (maps.empty() ? "--map " : " --map ") + name + "=NETWORK";
        }
        throw InputError(fileName, unknownLine,
                         std::string(kind) + "s " + names + " name no network: give each its network (" + maps + ")");
    }
    if (!unknownNames.empty()) {
        if (assumed != nullptr) *assumed = unknownNames.front();
        if (warnings != nullptr) {
            warnings->push_back(fileName + ": every frame comes from " + kind + " " + quoted(unknownNames.front()) +
                                ", which names no network: replayed on " + fallback + " (use --map " +
                                unknownNames.front() + "=NETWORK for another)");
        }
    }
}

inline void appendTo(Replay& replay, const FrameView& frame, int network) {
    // A remote request carries no data bytes.
    replay.append(frame.timestampUs, frame.id, frame.extended, frame.errorFrame, frame.remote, network, frame.data,
                  frame.remote ? 0 : frame.length,
                  static_cast<uint8_t>(frame.fd ? kFd | ((frame.fdFlags & 1) ? kFdBrs : 0) | ((frame.fdFlags & 2) ? kFdEsi : 0)
                                                : 0));
}

}  // namespace qvhost
