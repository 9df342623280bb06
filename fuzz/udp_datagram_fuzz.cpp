// The UDP bus's datagram decoder over arbitrary bytes: a frame it gives is
// one a CAN or CAN FD bus carries (a remote request without data), and
// packed again as the bus sends it, it decodes to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bus/live_bus.h"

namespace {

// Written out here rather than taken from the bus: the check stands on its own.
bool canLength(size_t length, bool fd) {
    return length <= 8 || (fd && (length == 12 || length == 16 || length == 20 || length == 24 || length == 32 ||
                                  length == 48 || length == 64));
}

bool same(const qvhost::BusFrame& a, const qvhost::BusFrame& b) {
    return a.id == b.id && a.extended == b.extended && a.fd == b.fd && a.bitrateSwitch == b.bitrateSwitch &&
           a.errorState == b.errorState && a.remote == b.remote && a.error == b.error && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<qvhost::BusFrame> frame = qvhost::unpackUdpFrame(data, size);
    if (!frame) return 0;
    const qvhost::BusFrame& f = *frame;
    if (f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu)) std::abort();
    if (!canLength(f.data.size(), f.fd)) std::abort();
    if (!f.fd && (f.bitrateSwitch || f.errorState)) std::abort();
    if (f.remote && (!f.data.empty() || f.fd || f.error)) std::abort();
    const std::vector<uint8_t> packed = qvhost::packUdpFrame(f);
    const std::optional<qvhost::BusFrame> again = qvhost::unpackUdpFrame(packed.data(), packed.size());
    if (!again || !same(f, *again)) std::abort();
    return 0;
}
