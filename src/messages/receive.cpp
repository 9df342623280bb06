// Receive dispatch: every message the host reports reaches onMessageReceived;
// long ones (flagged, or more than 16 bytes) also onLongMessageReceived.
#include <cstring>

#include "messages/masking.h"

namespace qorvend::messages {

std::atomic<unsigned char> bMaskExtendedIds{0};

namespace {
// A length taken as unsigned and capped at the record's capacity.
int32_t cappedLength(int32_t length, uint32_t capacity) {
    return static_cast<uint32_t>(length) > capacity ? static_cast<int32_t>(capacity) : length;
}
}  // namespace

}  // namespace qorvend::messages

extern "C" {

void QORVEND_CALL enableExtendedIdMasking(void) {
    qorvend::messages::bMaskExtendedIds.store(1, std::memory_order_relaxed);
}

void QORVEND_CALL dispatchEveryMessage(int32_t iNetwork, uint32_t iID, int64_t iHostValue64, int32_t iHostValue32,
                                       int32_t iNumDataBytes, int32_t iFlags, const unsigned char* pData) {
    using namespace qorvend::messages;
    // A negative length declares an empty buffer: nothing is read from it.
    const int32_t given = iNumDataBytes < 0 ? 0 : iNumDataBytes;

    GenericMessage message;
    std::memset(&message, 0, sizeof message);
    message.iNetwork = iNetwork;
    message.iNumDataBytes = cappedLength(given, GENERIC_MESSAGE_DATA_BYTES);
    message.iFlags = iFlags;
    message.iHostValue32 = iHostValue32;
    message.iHostValue64 = iHostValue64;
    message.iID = maskedIfExtended(iID, iFlags);
    if (message.iNumDataBytes > 0) std::memcpy(message.btData, pData, static_cast<size_t>(message.iNumDataBytes));

    onMessageReceived(&message);

    if ((message.iFlags & MSG_FLAG_LONG_FRAME) == 0 && message.iNumDataBytes >= given) return;
    if (iNumDataBytes < 0) return;

    GenericLongMessage longMessage;
    std::memset(&longMessage, 0, sizeof longMessage);
    longMessage.iNetwork = message.iNetwork;
    longMessage.iID = message.iID;
    longMessage.iFlags = message.iFlags;
    longMessage.iHostValue32 = message.iHostValue32;
    longMessage.iHostValue64 = message.iHostValue64;
    longMessage.iNumDataBytes = cappedLength(given, GENERIC_LONG_MESSAGE_DATA_BYTES);
    if (longMessage.iNumDataBytes > 0) {
        std::memcpy(longMessage.btData, pData, static_cast<size_t>(longMessage.iNumDataBytes));
    }
    onLongMessageReceived(&longMessage);
}

}  // extern "C"
