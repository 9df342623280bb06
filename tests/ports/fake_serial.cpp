// The fake serial layer: defines every function of the platform's serial file,
// so the linker takes these in its place.
#include "fake_serial.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/platform.h"
#include "support/fake_host.h"

namespace qvtest::serial {

namespace {
FakeSerial current;
}  // namespace

// A code of 0 leaves the last error as it was. The code is not cleared after use, so a failure set
// in the fake repeats on each matching call until the test changes it or calls reset().
bool failWith(uint32_t code) {
    if (code == 0) return false;
    qorvend::platform::setLastError(code);
    return true;
}

FakeSerial& fake() {
    return current;
}

// Drops the devices along with the recorded calls, so handles from before a reset no longer belong
// to their device, and the next open hands out 0x1000 again.
void reset() {
    current = FakeSerial{};
}

uint32_t accessDeniedCode() {
    return qorvend::platform::errorAccessDenied;
}

// Handles are 0x1000 plus the index, so 0x1002 gives devices[2]. A handle below 0x1000 wraps
// around to a huge unsigned index and yields null. The pointer is good only until the next open,
// which may reallocate the list.
FakeDevice* FakeSerial::deviceOf(PortHandle handle) {
    const auto index = reinterpret_cast<uintptr_t>(handle) - 0x1000;
    return index < devices.size() ? &devices[index] : nullptr;
}

// A name opened twice has two entries, and this finds the older one.
FakeDevice* FakeSerial::deviceNamed(const std::string& name) {
    for (auto& device : devices) {
        if (device.name == name) return &device;
    }
    return nullptr;
}

}  // namespace qvtest::serial

namespace qorvend::platform {

using qvtest::serial::fake;
using qvtest::serial::failWith;

int formatShortText(qvchar* dst, const qvchar* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatWide(dst, 1024, format, args);
    va_end(args);
    return length;
}

PortHandle openSerialDevice(const qvchar* name) {
    const std::string text = qvtest::toUtf8(name);
    // Recorded before the failure check, so refused opens show up in the list too.
    fake().calls.push_back("CreateFileW " + text);
    if (failWith(fake().openError)) return invalidPortHandle();
    // Windows opens a port for one user at a time.
    for (const auto& device : fake().devices) {
        if (device.open && device.name == text) {
            // Called only to set the last error; its result is not needed.
            failWith(qvtest::serial::accessDeniedCode());
            return invalidPortHandle();
        }
    }
    // Reopening a closed name appends a new entry with the initial DCB and empty buffers.
    qvtest::serial::FakeDevice device;
    device.name = text;
    device.open = true;
    device.dcb = fake().initialDcb;
    fake().devices.push_back(device);
    return reinterpret_cast<PortHandle>(static_cast<uintptr_t>(0x1000 + fake().devices.size() - 1));
}

bool closePortHandle(PortHandle handle) {
    auto* device = fake().deviceOf(handle);
    fake().calls.push_back("CloseHandle " + (device != nullptr ? device->name : std::string("?")));
    if (device == nullptr || !device->open) return false;
    // The entry stays in the list, which keeps later handles valid and lets a test read the
    // written bytes after closing. A second close returns false.
    device->open = false;
    return true;
}

bool cancelPortIo(PortHandle handle) {
    auto* device = fake().deviceOf(handle);
    fake().calls.push_back("CancelIoEx " + (device != nullptr ? device->name : std::string("?")));
    return device != nullptr && device->open;
}

bool getCommState(PortHandle handle, DCB* dcb) {
    fake().calls.push_back("GetCommState");
    if (failWith(fake().getStateError)) return false;
    *dcb = fake().deviceOf(handle)->dcb;
    return true;
}

bool setCommState(PortHandle handle, DCB* dcb) {
    fake().calls.push_back("SetCommState");
    if (failWith(fake().setStateError)) return false;
    fake().deviceOf(handle)->dcb = *dcb;
    return true;
}

bool getCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts) {
    fake().calls.push_back("GetCommTimeouts");
    *timeouts = fake().deviceOf(handle)->timeouts;
    return true;
}

bool setCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts) {
    fake().calls.push_back("SetCommTimeouts");
    if (failWith(fake().setTimeoutsError)) return false;
    fake().deviceOf(handle)->timeouts = *timeouts;
    return true;
}

bool writePort(PortHandle handle, const void* data, uint32_t count, uint32_t* done) {
    fake().calls.push_back("WriteFile " + std::to_string(count));
    if (failWith(fake().writeError)) return false;
    // With a count of 10 and a limit of 4, four bytes are stored and the call still succeeds, as a
    // timed-out write does.
    const uint32_t n = count < fake().writeLimit ? count : fake().writeLimit;
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto& written = fake().deviceOf(handle)->written;
    written.insert(written.end(), bytes, bytes + n);
    *done = n;
    return true;
}

bool readPort(PortHandle handle, void* buffer, uint32_t count, uint32_t* done) {
    fake().calls.push_back("ReadFile " + std::to_string(count));
    if (failWith(fake().readError)) return false;
    auto& pending = fake().deviceOf(handle)->toRead;
    const uint32_t n = count < pending.size() ? count : static_cast<uint32_t>(pending.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(buffer, pending.data(), n);
    // Delivered bytes are consumed: with 3 pending, a read of 8 gets 3, and the next one succeeds
    // with 0.
    pending.erase(pending.begin(), pending.begin() + n);
    *done = n;
    return true;
}

}  // namespace qorvend::platform
