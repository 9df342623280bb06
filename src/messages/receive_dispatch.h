// The receive dispatch, inline so that KVTLumoExtensionEveryMessage runs it
// without a further call: every message the host reports reaches
// onMessageReceived; long ones (flagged, or beyond 16 bytes) also
// onLongMessageReceived. The receive path takes no heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "messages/masking.h"

namespace qorvend::messages {

// A length taken as unsigned and capped at the record's capacity.
constexpr int32_t cappedLength(int32_t length, uint32_t capacity) {
    return static_cast<uint32_t>(length) > capacity ? static_cast<int32_t>(capacity) : length;
}

// Copies n bytes (0 to 16) with at most two fixed-size moves each way, reading
// nothing beyond src[n - 1]: cheaper than a library call for message sizes.
// The classic frame's 8 bytes come first.
inline void copySmall(unsigned char* dst, const unsigned char* src, size_t n) {
    if (n >= 8) [[likely]] {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// The header of both records: six fields with no gap before btData.
static_assert(offsetof(GenericMessage, btData) == 4 + 4 + 8 + 4 + 4 + 4);
static_assert(offsetof(GenericLongMessage, btData) == offsetof(GenericMessage, btData));

// Zeroes a record from byte `from` to its end.
template <class Record>
inline void zeroFrom(Record& record, size_t from) {
    std::memset(reinterpret_cast<unsigned char*>(&record) + from, 0, sizeof record - from);
}

// The same for the short record, as one plain store per 4 bytes: a block
// fill of this size becomes `rep stos` on 32-bit x86, whose start-up alone
// costs more than the rest of the dispatch.
inline void zeroBodyByWords(GenericMessage& record) {
    constexpr size_t from = offsetof(GenericMessage, btData);
    constexpr size_t words = (sizeof record - from) / 4;
    static_assert(from % 4 == 0 && (sizeof record - from) % 4 == 0);
    unsigned char* const body = reinterpret_cast<unsigned char*>(&record) + from;
    [body]<size_t... I>(std::index_sequence<I...>) {
        constexpr uint32_t zero = 0;
        (std::memcpy(body + 4 * I, &zero, 4), ...);
    }(std::make_index_sequence<words>{});
}

// The long record, built from the short one as the hook left it and from the
// host's bytes (none for a negative length). Kept out of line: its 8 KB
// record stays off the frame of every short message. An exception escaping
// onLongMessageReceived is reported here, under that hook's name.
void deliverLongMessage(const GenericMessage& shortRecord, int32_t length, const unsigned char* pData);

inline void dispatchMessage(int32_t iNetwork, uint32_t iID, int64_t iHostValue64, int32_t iHostValue32,
                            int32_t iNumDataBytes, int32_t iFlags, const unsigned char* pData) {
    // Every header field is written below; only what follows it (data, copy,
    // padding) needs zeroing first.
    GenericMessage message;
    zeroBodyByWords(message);
    message.iNetwork = iNetwork;
    message.iID = maskedIfExtended(iID, iFlags);
    message.iHostValue64 = iHostValue64;
    message.iHostValue32 = iHostValue32;
    // A negative length, or no buffer, declares no bytes: nothing is read.
    // Lengths beyond the record are rare, so the negative case shares their
    // branch; the missing buffer costs a conditional move.
    auto length = static_cast<uint32_t>(iNumDataBytes);
    if (length > GENERIC_MESSAGE_DATA_BYTES) [[unlikely]] {
        length = iNumDataBytes < 0 ? 0 : GENERIC_MESSAGE_DATA_BYTES;
    }
    length = pData != nullptr ? length : 0;
    message.iNumDataBytes = static_cast<int32_t>(length);
    message.iFlags = iFlags;
    copySmall(message.btData, pData, length);

    onMessageReceived(&message);

    // Only the host's length and buffer live on across the hook, so the
    // common short message keeps few registers to save.
    const bool flagged = (message.iFlags & MSG_FLAG_LONG_FRAME) != 0;
    const bool cut = message.iNumDataBytes < iNumDataBytes;
    if (!(flagged | cut)) [[likely]] return;
    deliverLongMessage(message, iNumDataBytes, pData);
}

}  // namespace qorvend::messages
