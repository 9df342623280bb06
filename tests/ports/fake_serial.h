// A fake serial layer in place of the platform's: devices by name, every call
// recorded, failures on request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ports_platform.h"

namespace qvtest::serial {

using qorvend::platform::COMMTIMEOUTS;
using qorvend::platform::DCB;
using qorvend::platform::PortHandle;

struct FakeDevice {
    std::string name;  // as opened, in UTF-8
    bool open = false;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    std::vector<uint8_t> written;
    std::vector<uint8_t> toRead;  // what the next reads deliver
};

struct FakeSerial {
    // Every call in order: "CreateFileW <name>", "CloseHandle <name>",
    // "GetCommState", "SetCommState", "GetCommTimeouts", "SetCommTimeouts",
    // "WriteFile <count>", "ReadFile <count>", "CancelIoEx <name>".
    std::vector<std::string> calls;
    std::vector<FakeDevice> devices;  // a handle is an index into this list
    // Error codes (0: succeed) for the next calls of each kind.
    uint32_t openError = 0;
    uint32_t getStateError = 0;
    uint32_t setStateError = 0;
    uint32_t setTimeoutsError = 0;
    uint32_t writeError = 0;
    uint32_t readError = 0;
    // WriteFile reports at most this many bytes written (a timeout).
    uint32_t writeLimit = UINT32_MAX;
    // The DCB a device has when first opened.
    DCB initialDcb{};

    FakeDevice* deviceOf(PortHandle handle);
    FakeDevice* deviceNamed(const std::string& name);
};

// The current fake; reset() starts a fresh one.
FakeSerial& fake();
void reset();

// Fails the call with `code` (sets the last error) when it is not 0.
bool failWith(uint32_t code);

// The platform's code for "access denied" (a busy device).
uint32_t accessDeniedCode();

}  // namespace qvtest::serial
