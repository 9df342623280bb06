// Everything a log reader hands on of a frame, in one text, for the fuzz
// targets that compare two readings.
#pragma once

#include <string>

#include "logs/candump.h"

namespace qvfuzz {

inline std::string frameText(const qvhost::FrameView& f) {
    std::string text = std::to_string(f.timestampUs) + " " + std::string(f.iface) + " " + std::to_string(f.channel) +
                       " " + std::to_string(f.id) + " " + std::to_string(f.extended) + std::to_string(f.errorFrame) +
                       std::to_string(f.remote) + std::to_string(f.fd) + std::to_string(f.fdFlags) + " " +
                       std::to_string(f.line) + " " + std::to_string(f.length) + ":";
    for (unsigned i = 0; i < f.length && i < sizeof f.data; ++i) text += std::to_string(f.data[i]) + ",";
    return text;
}

}  // namespace qvfuzz
