#pragma once

#include <atomic>
#include <cstdint>

#include "qorvend/messages.h"

namespace qorvend::messages {

// 0 at load, 1 from the first enableExtendedIdMasking on.
extern std::atomic<unsigned char> bMaskExtendedIds;

constexpr bool isExtendedId(uint32_t id) {
    return (id & EXTENDED_ID_MASK) != 0;
}

// The identifier of a record filled from the host: masked when the option is
// on and the flags mark it extended.
inline uint32_t maskedIfExtended(uint32_t id, int32_t flags) {
    if ((flags & MSG_FLAG_EXTENDED_ID) != 0 && bMaskExtendedIds.load(std::memory_order_relaxed) != 0) {
        return id & EXTENDED_ID_MASK;
    }
    return id;
}

}  // namespace qorvend::messages
