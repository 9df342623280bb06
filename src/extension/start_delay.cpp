/*
 * Keeps the start delay and turns it into a tick deadline. setStartDelay stores the milliseconds,
 * armGate adds them to the current tick count, and waitForGate sleeps until that tick and then
 * resets the deadline to 0, which lets the event entry points through.
 */
#include "extension/gate.h"

#include "platform/platform.h"
#include "qorvend/extension.h"
#include "qorvend/print.h"

namespace qorvend::extension {

std::atomic<int32_t> startDelay{0};
std::atomic<uint32_t> startDeadline{0};

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

// Unsigned 32-bit comparison, as the tick counter is read: a deadline that
// wrapped past 2^32 reads as already reached.
bool beforeDeadline(uint32_t deadline) {
    return platform::tickCount() < deadline;
}
}  // namespace

void armGate() {
    const int32_t delay = getStartDelay();
    if (delay != 0) {
        startDeadline.store(platform::tickCount() + static_cast<uint32_t>(delay), relaxed);
    }
}

void waitForGate() {
    if (getStartDelay() == 0) return;
    // A deadline of 0 ends the loop at once, since no unsigned tick count is below it.
    while (beforeDeadline(startDeadline.load(relaxed))) {
        platform::sleepMs(1);
    }
    startDeadline.store(0, relaxed);
}

}  // namespace qorvend::extension

extern "C" {

void QORVEND_CALL setStartDelay(int32_t ms) {
    using qorvend::extension::startDelay;
    if (ms < 0 || ms > START_DELAY_MAX_MS) {
        printFormat("setStartDelay was passed an invalid value: %d\n", static_cast<int>(ms));
        // A rejected value also discards the earlier delay: 500 followed by -1 leaves 0.
        startDelay.store(0, std::memory_order_relaxed);
        return;
    }
    startDelay.store(ms, std::memory_order_relaxed);
}

int32_t QORVEND_CALL getStartDelay(void) {
    return qorvend::extension::startDelay.load(std::memory_order_relaxed);
}

int32_t QORVEND_CALL getAPIVersion(void) {
    return 1;
}

}  // extern "C"
