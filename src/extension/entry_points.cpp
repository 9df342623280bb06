// The twelve entry points through which the host drives the library.
#include "qorvend/extension.h"
#include "qorvend/messages.h"
#include "qorvend/print.h"

#include "extension/gate.h"
#include "host/binding.h"
#include "host/object_directory.h"
#include "messages/receive_dispatch.h"
#include "qorvend/ports.h"

namespace {

using namespace qorvend::extension;

// Application code may be C++: an exception it lets escape a hook ends at the
// entry point, never in the host (which could not unwind through it).
template <class Hook>
[[gnu::always_inline]] inline void guarded(const char* name, Hook&& hook) noexcept {
    try {
        hook();
    } catch (...) {
        // The exception ends here and the caller carries on as after a normal return:
        // BeforeStarted still arms the gate, and Stopped still closes the ports.
        printFormat("%s ended with an exception\n", name);
    }
}

[[gnu::always_inline]] inline void dispatchGuarded(int32_t network, uint32_t id, int64_t hostValue64,
                                                   int32_t hostValue32, int32_t length, int32_t flags,
                                                   const unsigned char* data) {
    guarded("onMessageReceived", [&] {
        qorvend::messages::dispatchMessage(network, id, hostValue64, hostValue32, length, flags, data);
    });
}

[[gnu::noinline]] void everyMessageWhileGated(int32_t network, uint32_t id, int64_t hostValue64, int32_t hostValue32,
                                              int32_t length, int32_t flags, const unsigned char* data) {
    // A pending deadline may already have been reached without anyone having cleared it. In that
    // case gateDrops returns false and the message is dispatched as usual.
    if (gateDrops()) return;
    dispatchGuarded(network, id, hostValue64, hostValue32, length, flags, data);
}

}  // namespace

extern "C" {

void QORVEND_CALL KVTLumoAPIVersionCheck(int32_t* first, int32_t* second) {
    *first = 2;
    *second = getAPIVersion();
}

void QORVEND_CALL KVTLumoExtensionInit(HostHandle handle, HostFunctionTable* table) {
    // resolveObjectDirectory is given neither the handle nor the table, so bind has to run first.
    qorvend::host::bind(handle, table);
    qorvend::host::resolveObjectDirectory();
}

int32_t QORVEND_CALL KVTLumoExtensionBeforeStarted(void) {
    guarded("onBeforeStarted", [] { onBeforeStarted(); });
    // Arming after the hook lets a setStartDelay call made inside onBeforeStarted count, and
    // starts the delay only once the hook has finished.
    armGate();
    return 1;
}

void QORVEND_CALL KVTLumoExtensionStarted(void) {
    waitForGate();
    guarded("onStarted", [] { onStarted(); });
}

void QORVEND_CALL KVTLumoExtensionMain(uint32_t) {
    // Started and Main both wait, in whichever order they come. The first one through clears the
    // deadline to 0, and the other then passes without sleeping.
    waitForGate();
    guarded("onMain", [] { onMain(); });
}

void QORVEND_CALL KVTLumoExtensionProcessMs(uint32_t value) {
    // Events dropped by the gate are not queued, so the hook does not get them later.
    if (gateDrops()) return;
    guarded("onProcessMs", [&] { onProcessMs(value); });
}

void QORVEND_CALL KVTLumoExtensionProcessGUI(void) {
    if (gateDrops()) return;
    guarded("onProcessGUI", [] { onProcessGUI(); });
}

void QORVEND_CALL KVTLumoExtensionEveryMessage(int32_t network, uint32_t id, int64_t hostValue64,
                                               int32_t hostValue32, int32_t length, int32_t flags,
                                               unsigned char* data) {
    // The gate's clock read stays on its own path (a tail call), so the
    // common case saves no argument across a call before the dispatch.
    if (gatePending()) [[unlikely]] {
        return everyMessageWhileGated(network, id, hostValue64, hostValue32, length, flags, data);
    }
    dispatchGuarded(network, id, hostValue64, hostValue32, length, flags, data);
}

void QORVEND_CALL KVTLumoExtensionErrorFrame(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (gateDrops()) return;
    guarded("onErrorFrame", [&] { onErrorFrame(a, b, c, d); });
}

void QORVEND_CALL KVTLumoExtensionErrorState(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (gateDrops()) return;
    guarded("onErrorState", [&] { onErrorState(a, b, c, d); });
}

void QORVEND_CALL KVTLumoExtensionKeyPress(uint32_t key, uint32_t flags) {
    if (gateDrops()) return;
    // The hook sees the low 16 bits of the key and flag bits 0 and 1 as separate 0 or 1 values:
    // key 0x10041 with flags 2 arrives as 0x41, 0, 1.
    guarded("onKeyPress", [&] { onKeyPress(key & 0xFFFFu, (flags & 1u) ? 1 : 0, (flags & 2u) ? 1 : 0); });
}

void QORVEND_CALL KVTLumoExtensionStopped(void) {
    // There is no gate check, so a stop during the start delay is still delivered. The ports are
    // closed last, which leaves them open while onStopped runs.
    guarded("onStopped", [] { onStopped(); });
    closeAllPorts();
}

}  // extern "C"
