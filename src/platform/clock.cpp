// The product's clock: the system tick counter and sleep. Tests link a
// controllable clock in place of this file.
#include "platform/platform.h"

namespace qorvend::platform {

uint32_t tickCount() {
    return systemTickCount();
}

void sleepMs(uint32_t ms) {
    systemSleep(ms);
}

}  // namespace qorvend::platform
