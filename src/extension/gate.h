// The start-delay gate: while a start delay runs, Started and Main wait and
// the event entry points drop their events.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace qorvend::extension {

// Shared between host threads: whole reads and writes, no lock.
extern std::atomic<int32_t> startDelay;      // 0 to 99999 ms; 0: no delay
extern std::atomic<uint32_t> startDeadline;  // tick value; 0: no deadline pending

// BeforeStarted: with a delay set, the deadline becomes now + delay, modulo 2^32.
void armGate();
// Started and Main: with a delay set, wait (polling with 1 ms sleeps) until the
// tick counter reaches the deadline, then clear it.
void waitForGate();
// Whether a deadline is pending: the receive path's one check while no start
// delay runs.
inline bool gatePending() {
    return startDeadline.load(std::memory_order_relaxed) != 0;
}
// The event entry points: true while the deadline is pending and not reached
// (unsigned comparison, as the tick counter is read). Inline: it runs on the
// receive path, where the clock is read only while a deadline is pending.
inline bool gateDrops() {
    const uint32_t deadline = startDeadline.load(std::memory_order_relaxed);
    return deadline != 0 && platform::tickCount() < deadline;
}

}  // namespace qorvend::extension
