/*
 * Stands in for the host and the clock, so that a target can run library code alone in its
 * process. The first bind passes the library a table of callbacks that ignore their input and
 * return 0. A target fills the shared value text before it calls the library, and the value
 * callback copies it out from there.
 */
#include "fuzz_support.h"

#include "platform/platform.h"
#include "qorvend/extension.h"

#include <algorithm>

namespace qvfuzz {

std::vector<qvchar> valueText;

namespace {

int32_t QORVEND_CALL quietValue(HostHandle, int32_t opcode, uint32_t, void* data) {
    if (opcode == 24 && data != nullptr) {
        const size_t units = std::min<size_t>(valueText.size(), 1024);
        std::copy_n(valueText.begin(), units, static_cast<qvchar*>(data));
        // Three units put the zero at index 3, and 1023 put it at 1023; with 1024 it would land
        // past the buffer.
        if (units < 1024) static_cast<qvchar*>(data)[units] = 0;
    }
    return 0;
}

int32_t QORVEND_CALL quietText(HostHandle, const qvchar*, int32_t, int32_t) { return 0; }
int32_t QORVEND_CALL quietLookup(HostHandle, int32_t, const qvchar*, int32_t*) { return 0; }
int32_t QORVEND_CALL quietTransmit(HostHandle, int32_t, uint32_t, unsigned char*, int32_t, int32_t, double*,
                                   int32_t) {
    return 0;
}
int32_t QORVEND_CALL quietInit(HostHandle, int32_t, uint32_t, unsigned char*, int32_t*, int32_t*, int32_t,
                               unsigned char*, uint32_t*, int32_t*, unsigned char*, double*, int32_t, int32_t*,
                               int64_t*, int32_t*) {
    return 0;
}

}  // namespace

void bindQuietHost() {
    static const bool bound = [] {
        HostFunctionTable table{};
        table.outputText = quietText;
        table.getSetValue = quietValue;
        table.findObjectIndex = quietLookup;
        table.transmitFromSignals = quietTransmit;
        table.messageInit = quietInit;
        KVTLumoExtensionInit(reinterpret_cast<HostHandle>(static_cast<uintptr_t>(0xF0)), &table);
        return true;
    }();
    (void)bound;
}

}  // namespace qvfuzz

// The replay's 100 ms pauses cost the fuzzer nothing.
namespace qorvend::platform {
// The tick stands still, so the time between two readings is 0.
uint32_t tickCount() { return 1; }
void sleepMs(uint32_t) {}
}  // namespace qorvend::platform
