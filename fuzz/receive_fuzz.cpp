// The receive dispatch with arbitrary lengths, flags and identifiers: the
// host's buffer holds exactly the bytes it declares, so any read beyond it
// is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qorvend/extension.h"
#include "qorvend/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::bindQuietHost();
    if (size < 12) return 0;
    int32_t length;
    int32_t flags;
    uint32_t id;
    std::memcpy(&length, data, 4);
    std::memcpy(&flags, data + 4, 4);
    std::memcpy(&id, data + 8, 4);
    const std::vector<unsigned char> payload(data + 12, data + size);
    // A positive length is the buffer's true size; a negative one is passed as it is.
    if (length >= 0) length = static_cast<int32_t>(payload.size());
    if ((flags & 1) != 0) enableExtendedIdMasking();
    KVTLumoExtensionEveryMessage(1, id, 0, 0, length, flags,
                                 const_cast<unsigned char*>(payload.empty() ? nullptr : payload.data()));
    return 0;
}
