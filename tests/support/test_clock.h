// A controllable clock linked in place of the product's: in virtual mode the
// tick counter moves only when a test sets it or the library sleeps; in real
// mode it is the system's.
#pragma once

#include <cstdint>
#include <functional>

namespace qvtest::clock {

void useVirtual(uint32_t start);
void useReal();
uint32_t now();
void set(uint32_t tick);
// Library sleeps so far, and their total in milliseconds.
uint32_t sleepCalls();
uint64_t sleptMs();
// Called on each virtual sleep, after the clock moved.
void onSleep(std::function<void(uint32_t tick)> action);

}  // namespace qvtest::clock
