/*
 * Stands in for the application's hooks and keeps a log of every call. A hook turns its arguments
 * into a HookEvent, record() appends it to the shared log and then runs the optional action, and
 * the two message hooks finally hand the live record to onMessage or onLongMessage. Tests set
 * those callbacks and read copies of the log through hooks().
 */
#include "support/recording_hooks.h"

#include <algorithm>
#include <mutex>

#include "qorvend/extension.h"

namespace qvtest {

namespace {

// Guards the log alone. The callbacks in Hooks are read and set without it.
std::mutex mutex;
std::vector<HookEvent> log;

void record(HookEvent event) {
    {
        std::lock_guard lock(mutex);
        log.push_back(event);
    }
    // Runs after the lock is released, because an action may read the events or cause another
    // hook, and std::mutex cannot be locked twice by one thread.
    if (hooks().action) hooks().action(event.hook);
}

void record(const char* hook, std::vector<uint32_t> args = {}) {
    HookEvent event;
    event.hook = hook;
    event.args = std::move(args);
    record(std::move(event));
}

}  // namespace

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

// Returns a copy, so a caller can walk it while hooks go on recording.
std::vector<HookEvent> Hooks::events() const {
    std::lock_guard lock(mutex);
    return log;
}

std::vector<std::string> Hooks::names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.hook);
    return out;
}

std::vector<HookEvent> Hooks::eventsOf(const std::string& hook) const {
    std::vector<HookEvent> out;
    for (const auto& e : events()) {
        if (e.hook == hook) out.push_back(e);
    }
    return out;
}

void Hooks::reset() {
    {
        std::lock_guard lock(mutex);
        log.clear();
    }
    // Drops callbacks that may refer to a finished test's local variables.
    action = nullptr;
    onMessage = nullptr;
    onLongMessage = nullptr;
}

}  // namespace qvtest

using qvtest::record;

extern "C" {

void QORVEND_CALL onBeforeStarted(void) { record("onBeforeStarted"); }
void QORVEND_CALL onStarted(void) { record("onStarted"); }
void QORVEND_CALL onMain(void) { record("onMain"); }
void QORVEND_CALL onProcessMs(uint32_t value) { record("onProcessMs", {value}); }
void QORVEND_CALL onProcessGUI(void) { record("onProcessGUI"); }
void QORVEND_CALL onErrorFrame(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { record("onErrorFrame", {a, b, c, d}); }
void QORVEND_CALL onErrorState(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { record("onErrorState", {a, b, c, d}); }
void QORVEND_CALL onKeyPress(uint32_t key, int32_t first, int32_t second) {
    // Negative values are stored in two's complement, so -1 reads back as 0xFFFFFFFF.
    record("onKeyPress", {key, static_cast<uint32_t>(first), static_cast<uint32_t>(second)});
}
void QORVEND_CALL onStopped(void) { record("onStopped"); }

void QORVEND_CALL onMessageReceived(GenericMessage* message) {
    qvtest::HookEvent event;
    event.hook = "onMessageReceived";
    // Copied before any callback runs, so changes made there do not reach the log.
    event.message = *message;
    record(event);
    if (qvtest::hooks().onMessage) qvtest::hooks().onMessage(message);
}

void QORVEND_CALL onLongMessageReceived(GenericLongMessage* message) {
    qvtest::HookEvent event;
    event.hook = "onLongMessageReceived";
    event.longNetwork = message->iNetwork;
    event.longId = message->iID;
    event.longHostValue64 = message->iHostValue64;
    event.longHostValue32 = message->iHostValue32;
    event.longNumDataBytes = message->iNumDataBytes;
    event.longFlags = message->iFlags;
    // Takes the whole array whatever iNumDataBytes says, so tests can also check the bytes beyond
    // the length.
    event.longData.assign(message->btData, message->btData + sizeof message->btData);
    event.longCopyAllZero = std::all_of(std::begin(message->btDataCopy), std::end(message->btDataCopy),
                                        [](unsigned char b) { return b == 0; });
    record(event);
    if (qvtest::hooks().onLongMessage) qvtest::hooks().onLongMessage(message);
}

}  // extern "C"
