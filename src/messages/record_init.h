// Filling a message binding record from the host: shared by the transmit
// message and the database messages.
#pragma once

#include <cstring>

#include "host/binding.h"
#include "messages/masking.h"

namespace qorvend::messages {

// The length handed to the host with a record's btData: the caller's
// iNumDataBytes kept within the buffer (a negative one is 0), because a host
// reads or writes exactly the length it is given.
template <class Message>
constexpr int32_t hostLength(const Message& message) {
    constexpr auto capacity = static_cast<int32_t>(sizeof(Message::btData));
    const int32_t length = message.iNumDataBytes;
    return length < 0 ? 0 : length > capacity ? capacity : length;
}

// messageInit on the record's header, data bytes and host blocks, then
// btDataCopy := btData over the whole capacity. `values`/`count` are the
// signal-value array for the host to fill (null and 0 for none);
// `actualSignalMaxCount` a count the host fills and the library ignores.
template <class Message>
void initFromHost(int32_t kind, int32_t indexVariable, Message& message, unsigned char* hostInfo,
                  unsigned char* hostExtra, double* values, int32_t count, int32_t* actualSignalMaxCount) {
    host::bound.fn.messageInit(host::bound.handle, kind, host::index16(indexVariable), hostInfo, &message.iNetwork,
                               &message.iNumDataBytes, static_cast<int32_t>(sizeof message.btData), hostExtra,
                               &message.iID, &message.iFlags, message.btData, values, count,
                               actualSignalMaxCount, &message.iHostValue64, &message.iHostValue32);
    std::memcpy(message.btDataCopy, message.btData, sizeof message.btData);
}

// The masking every record filled from the host gets, after the host is done.
template <class Message>
void maskFilledRecord(Message& message) {
    message.iID = maskedIfExtended(message.iID, message.iFlags);
}

}  // namespace qorvend::messages
