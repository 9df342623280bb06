/*
 * Replaces the library's tick counter and sleep with ones that a test controls. Both modes count
 * sleeps, but only virtual mode moves the stored tick and calls the sleep action.
 */
#include "support/test_clock.h"

#include <atomic>

#include "platform/platform.h"

namespace qvtest::clock {

namespace {
std::atomic<bool> real{false};
std::atomic<uint32_t> tick{0};
std::atomic<uint32_t> calls{0};
std::atomic<uint64_t> slept{0};
std::function<void(uint32_t)> sleepAction;
}  // namespace

void useVirtual(uint32_t start) {
    real = false;
    tick = start;
    calls = 0;
    slept = 0;
    sleepAction = nullptr;
}

void useReal() {
    real = true;
    calls = 0;
    slept = 0;
    sleepAction = nullptr;
}

uint32_t now() { return qorvend::platform::tickCount(); }
void set(uint32_t value) { tick = value; }
uint32_t sleepCalls() { return calls; }
uint64_t sleptMs() { return slept; }
void onSleep(std::function<void(uint32_t)> action) { sleepAction = std::move(action); }

}  // namespace qvtest::clock

namespace qorvend::platform {

uint32_t tickCount() {
    using namespace qvtest::clock;
    return real ? systemTickCount() : tick.load();
}

void sleepMs(uint32_t ms) {
    using namespace qvtest::clock;
    ++calls;
    slept += ms;
    if (real) {
        systemSleep(ms);
        return;
    }
    // fetch_add returns the old tick, so ms is added again to get the new one. Both sums wrap at
    // 32 bits: 0xFFFFFFF0 plus 0x20 gives 0x10.
    const uint32_t t = tick.fetch_add(ms) + ms;
    if (sleepAction) sleepAction(t);
}

}  // namespace qorvend::platform
