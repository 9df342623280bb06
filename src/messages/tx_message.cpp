// The binding of the transmit message TX_data123_HS_CAN (message kind 2; its
// default-bytes transmit uses kind 4). It carries no signal values.
#include "qorvend/tx_message.h"

#include "messages/record_init.h"
#include "qorvend/host.h"
#include "qorvend/objects.h"

using qorvend::host::bound;
using qorvend::host::index16;

extern "C" {

void QORVEND_CALL TX_data123_HS_CAN_Init(TX_data123_HS_CAN* record) {
    int32_t iActualSignalMaxCount = 0;  // filled by the host, not used
    qorvend::messages::initFromHost(MESSAGE_KIND_TRANSMIT, TX_data123_HS_CAN_Index, record->stMessage,
                                    record->btHostInfo, record->btHostExtra, nullptr, 0, &iActualSignalMaxCount);
    // Runs after the host call because it tests the iFlags and iID the host has just written;
    // masking earlier would be overwritten.
    qorvend::messages::maskFilledRecord(record->stMessage);
}

// Only the data bytes, their length and iNetwork are taken from the record, so changing iID or
// iFlags after Init has no effect on this call.
int32_t QORVEND_CALL TX_data123_HS_CAN_Transmit(TX_data123_HS_CAN* record) {
    GenericMessage& m = record->stMessage;
    // hostLength bounds the caller's iNumDataBytes by the size of btData: -1 is passed as 0, and a
    // count above the capacity as the capacity.
    return bound.fn.transmitFromSignals(bound.handle, MESSAGE_KIND_TRANSMIT, index16(TX_data123_HS_CAN_Index),
                                        m.btData, qorvend::messages::hostLength(m), m.iNetwork, nullptr, 0);
}

// Takes the same record fields and length bound as TX_data123_HS_CAN_Transmit, but hands them to
// the host's raw-signal entry.
int32_t QORVEND_CALL TX_data123_HS_CAN_Transmit_raw(TX_data123_HS_CAN* record) {
    GenericMessage& m = record->stMessage;
    return bound.fn.transmitFromRawSignals(bound.handle, MESSAGE_KIND_TRANSMIT,
                                           index16(TX_data123_HS_CAN_Index), m.btData, qorvend::messages::hostLength(m),
                                           m.iNetwork, nullptr, 0);
}

// Needs no record: eight zero bytes go out with network argument 0, whatever a record's iNetwork
// holds.
int32_t QORVEND_CALL TX_data123_HS_CAN_TransmitDefaultBytes(void) {
    unsigned char bt_DefaultBytes[8] = {};
    return bound.fn.transmitFromSignals(bound.handle, MESSAGE_KIND_TRANSMIT_DEFAULT_BYTES,
                                        index16(TX_data123_HS_CAN_Index), bt_DefaultBytes, 8, 0, nullptr, 0);
}

}  // extern "C"
