// The receive dispatch's out-of-line parts and its C entry.
#include "messages/receive_dispatch.h"

#include "qorvend/print.h"

namespace qorvend::messages {

std::atomic<unsigned char> bMaskExtendedIds{0};

void deliverLongMessage(const GenericMessage& shortRecord, int32_t length, const unsigned char* pData) {
    // Zeroing only what the copy leaves spares rewriting up to 4 KB.
    GenericLongMessage longMessage;
    longMessage.iNetwork = shortRecord.iNetwork;
    longMessage.iID = shortRecord.iID;
    longMessage.iFlags = shortRecord.iFlags;
    longMessage.iHostValue32 = shortRecord.iHostValue32;
    longMessage.iHostValue64 = shortRecord.iHostValue64;
    // A negative length, or no buffer, declares no bytes, as for the short record.
    longMessage.iNumDataBytes =
        length < 0 || pData == nullptr ? 0 : cappedLength(length, GENERIC_LONG_MESSAGE_DATA_BYTES);
    const auto copied = static_cast<size_t>(longMessage.iNumDataBytes);
    if (copied > 0) std::memcpy(longMessage.btData, pData, copied);
    zeroFrom(longMessage, offsetof(GenericLongMessage, btData) + copied);
    try {
        onLongMessageReceived(&longMessage);
    } catch (...) {
        printFormat("onLongMessageReceived ended with an exception\n");
    }
}

}  // namespace qorvend::messages

extern "C" {

void QORVEND_CALL enableExtendedIdMasking(void) {
    qorvend::messages::bMaskExtendedIds.store(1, std::memory_order_relaxed);
}

void QORVEND_CALL dispatchEveryMessage(int32_t iNetwork, uint32_t iID, int64_t iHostValue64, int32_t iHostValue32,
                                       int32_t iNumDataBytes, int32_t iFlags, const unsigned char* pData) {
    qorvend::messages::dispatchMessage(iNetwork, iID, iHostValue64, iHostValue32, iNumDataBytes, iFlags, pData);
}

}  // extern "C"
