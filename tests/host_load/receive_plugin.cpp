// A plug-in built like the product (the whole core behind the exported entry
// points) whose receive hooks keep the last records they were given, for a
// host program to read back through two exported functions of its own.
#include <cstring>

#include "qorvend/qorvend.h"

namespace {
GenericMessage lastShort;
GenericLongMessage lastLong;
int32_t shortCount = 0;
int32_t longCount = 0;
}  // namespace

extern "C" {

// The other hooks are the framework's empty ones.
void QORVEND_CALL onMessageReceived(GenericMessage* message) {
    std::memcpy(&lastShort, message, sizeof lastShort);
    ++shortCount;
}

void QORVEND_CALL onLongMessageReceived(GenericLongMessage* message) {
    std::memcpy(&lastLong, message, sizeof lastLong);
    ++longCount;
}

// Copies the last record into `out` and returns how many arrived so far.
QORVEND_EXPORT int32_t QORVEND_CALL qvtestLastShortMessage(GenericMessage* out) {
    std::memcpy(out, &lastShort, sizeof lastShort);
    return shortCount;
}

QORVEND_EXPORT int32_t QORVEND_CALL qvtestLastLongMessage(GenericLongMessage* out) {
    std::memcpy(out, &lastLong, sizeof lastLong);
    return longCount;
}

}  // extern "C"
