// Recording application hooks, linked in place of the application's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qorvend/messages.h"

namespace qvtest {

struct HookEvent {
    std::string hook;            // e.g. "onKeyPress"
    std::vector<uint32_t> args;  // the hook's integer arguments
    GenericMessage message{};    // onMessageReceived: the record as received
    int32_t longNetwork = 0;     // onLongMessageReceived: the header fields
    uint32_t longId = 0;
    int64_t longHostValue64 = 0;
    int32_t longHostValue32 = 0;
    int32_t longNumDataBytes = 0;
    int32_t longFlags = 0;
    std::vector<uint8_t> longData;  // all 4096 bytes of btData
    bool longCopyAllZero = true;    // btDataCopy untouched
};

struct Hooks {
    // Optional behaviour, run after the event was recorded.
    std::function<void(const std::string& hook)> action;
    std::function<void(GenericMessage*)> onMessage;
    std::function<void(GenericLongMessage*)> onLongMessage;

    std::vector<HookEvent> events() const;
    std::vector<std::string> names() const;
    std::vector<HookEvent> eventsOf(const std::string& hook) const;
    void reset();
};

Hooks& hooks();

}  // namespace qvtest
