// Generic transmit and message-name look-ups.
#include <cstdlib>
#include <cstring>

#include "host/binding.h"
#include "messages/masking.h"
#include "messages/record_init.h"
#include "platform/platform.h"

namespace {

using qorvend::host::bound;
using qorvend::messages::isExtendedId;

template <class Message>
int32_t transmit(Message* message, int32_t extraFlags) {
    int32_t flags = message->iFlags;
    if (isExtendedId(message->iID)) flags |= MSG_FLAG_EXTENDED_ID;
    flags |= extraFlags;
    return bound.fn.transmitMessage(bound.handle, message->iNetwork, message->iID,
                                    qorvend::messages::hostLength(*message), flags, message->btData);
}

// The longest message name taken from the host, terminator included.
constexpr int32_t kNameUnits = 32768;

uint32_t lookupId(uint32_t id) {
    return isExtendedId(id) ? id & EXTENDED_ID_MASK : id;
}

// The number of leading units of `name` whose ANSI form, terminator excluded,
// fits in `room` bytes, never splitting a surrogate pair.
int fittingUnits(const qvchar* name, int units, int room) {
    while (units > 0 && qorvend::platform::wideToAnsi(name, units, nullptr, 0) > room) {
        units = qorvend::platform::wideWholeLength(name, units - 1);
    }
    return units;
}

}  // namespace

extern "C" {

int32_t QORVEND_CALL transmitGenericMessage(GenericMessage* message) {
    return transmit(message, 0);
}

int32_t QORVEND_CALL transmitGenericLongMessage(GenericLongMessage* message) {
    return transmit(message, 0);
}

int32_t QORVEND_CALL transmitLongFrame(GenericLongMessage* message, int32_t bOption) {
    return transmit(message, MSG_FLAG_LONG_FRAME | (bOption != 0 ? MSG_FLAG_LONG_FRAME_OPTION : 0));
}

int32_t QORVEND_CALL messageNameFromIdW(uint32_t iID, uint32_t iKey, qvchar* szName, int32_t iMaxChars) {
    return bound.fn.getMessageName(bound.handle, lookupId(iID), iKey, szName, iMaxChars);
}

int32_t QORVEND_CALL messageNameFromId(uint32_t iID, uint32_t iKey, char* szName, int32_t iMaxChars) {
    if (iMaxChars <= 0) return 0;  // no room even for a terminator
    // The host's name goes through a wide buffer of at most kNameUnits: a
    // caller's "large enough" size (INT32_MAX, say) must not become a buffer
    // a 32-bit process cannot have.
    const int32_t wideUnits = iMaxChars < kNameUnits ? iMaxChars : kNameUnits;
    auto* wide = static_cast<qvchar*>(std::malloc(static_cast<size_t>(wideUnits) * sizeof(qvchar)));
    if (wide == nullptr) return 0;
    wide[0] = 0;
    const int32_t found = bound.fn.getMessageName(bound.handle, lookupId(iID), iKey, wide, wideUnits);
    if (found == 0) {
        std::free(wide);
        return 0;
    }
    wide[wideUnits - 1] = 0;  // a host that filled the whole buffer still yields a terminated name
    int units = 0;
    while (wide[units] != 0) ++units;
    // A name that terminator cut keeps no half of a surrogate pair.
    if (units == wideUnits - 1) units = qorvend::platform::wideWholeLength(wide, units);
    units = fittingUnits(wide, units, iMaxChars - 1);
    const int bytes = units > 0 ? qorvend::platform::wideToAnsi(wide, units, szName, iMaxChars - 1) : 0;
    szName[bytes] = '\0';
    std::free(wide);
    return 1;
}

}  // extern "C"
