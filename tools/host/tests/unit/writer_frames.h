// Frames of every kind for the log writers' tests: standard, extended,
// remote, CAN FD with each combination of BRS and ESI at every length from 0
// to 64, and error frames, at times that sit on the edges of the digits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logs/frame.h"

namespace qvhost {

// Times (microseconds) around the carries of seconds, milliseconds and
// decimal digits, up to 2^33 seconds (the largest for which a double of the
// seconds still prints every microsecond); the negative ones the writers clamp
// or sign.
inline const std::vector<int64_t>& writerTimesUs() {
    static const std::vector<int64_t> times = {
        0, 1, 9, 10, 999, 1000, 1001, 999'999, 1'000'000, 1'000'001, 1'500'000, 9'999'999, 10'000'000,
        59'999'999, 123'456'789, 999'999'999'999, 1'000'000'000'000, 1'797'400'000'123'456,
        8'589'934'591'999'999, -1, -999'999, -1'000'000, -1'500'001};
    return times;
}

inline std::vector<Frame> writerFrames() {
    std::vector<Frame> frames;
    const std::vector<int64_t>& times = writerTimesUs();
    const char* const ifaces[] = {"can0", "HS_CAN", "vcan12", ""};
    auto add = [&](Frame f) {
        f.timestampUs = times[frames.size() % times.size()];
        f.iface = ifaces[frames.size() % 4];
        frames.push_back(std::move(f));
    };
    auto bytes = [](size_t n, int seed) {
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed * 37 + i * 29 + (i == 0 ? 0xF0 : 0));
        return data;
    };
    const uint32_t standardIds[] = {0x000, 0x123, 0x7FF, 0x00A};
    const uint32_t extendedIds[] = {0x00000000, 0x18FEF1FE, 0x1FFFFFFF, 0x0000ABC};
    for (size_t n = 0; n <= 8; ++n) {
        Frame f;
        f.id = standardIds[n % 4];
        f.data = bytes(n, static_cast<int>(n));
        add(f);
        f.id = extendedIds[n % 4];
        f.extended = true;
        add(f);
    }
    for (size_t n : {0, 3, 8}) {
        Frame f;
        f.remote = true;
        f.id = 0x7FF;
        f.data.assign(n, 0);  // a remote request's length, as the readers give it
        add(f);
        f.extended = true;
        f.id = 0x18FEF1FE;
        add(f);
    }
    for (size_t n = 0; n <= 64; ++n) {
        Frame f;
        f.fd = true;
        f.fdFlags = static_cast<uint8_t>(n % 4);  // bit 0: bit-rate switch, bit 1: error state
        f.extended = n % 5 == 0;
        f.id = f.extended ? extendedIds[n % 4] : standardIds[n % 4];
        f.data = bytes(n, static_cast<int>(n));
        add(f);
    }
    // Error frames: as candump logs them (the class bits as an extended
    // identifier, 8 bytes of detail), without bytes, and with a standard one.
    Frame error;
    error.errorFrame = true;
    error.extended = true;
    error.id = 0x4;
    error.data = {0, 0x04, 0x80, 0, 0, 0, 0x11, 0x22};
    add(error);
    error.id = 0x80;
    error.data.clear();
    add(error);
    error.extended = false;
    error.id = 0x40;
    add(error);
    return frames;
}

// Whether a frame is one a bus carries (a classic frame up to 8 bytes, an FD
// frame of a length a length code gives): what the readers take back.
inline bool onTheBus(const Frame& f) {
    static constexpr size_t kFdLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    if (!f.fd) return f.data.size() <= 8;
    for (size_t n : kFdLengths) {
        if (f.data.size() == n) return true;
    }
    return false;
}

}  // namespace qvhost
