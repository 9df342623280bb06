/* qorvend: the transmit message "TX_data123_HS_CAN".
 *
 * Init the record once (the host fills it from its definition), then write
 * btData (and iNumDataBytes, if the length is to differ from the host's) and
 * transmit as often as wanted. The transmit operations read iNetwork,
 * iNumDataBytes and btData and change nothing. */
#ifndef QORVEND_TX_MESSAGE_H
#define QORVEND_TX_MESSAGE_H

#include "qorvend/base.h"
#include "qorvend/messages.h"

QORVEND_BEGIN_C

typedef struct TX_data123_HS_CAN {
    GenericMessage stMessage;
    unsigned char btHostInfo[MESSAGE_HOST_INFO_BYTES];
    unsigned char btHostExtra[MESSAGE_HOST_EXTRA_BYTES];
} TX_data123_HS_CAN;

#if QORVEND_LAYOUT_32
QORVEND_STATIC_ASSERT(offsetof(TX_data123_HS_CAN, btHostInfo) == 64, "TX_data123_HS_CAN.btHostInfo");
QORVEND_STATIC_ASSERT(offsetof(TX_data123_HS_CAN, btHostExtra) == 136, "TX_data123_HS_CAN.btHostExtra");
QORVEND_STATIC_ASSERT(sizeof(TX_data123_HS_CAN) == 144, "TX_data123_HS_CAN size");
#endif

/* Fills the record from the host; btDataCopy then equals all 16 bytes of
 * btData. An extended identifier is masked when masking is enabled. */
void QORVEND_CALL TX_data123_HS_CAN_Init(TX_data123_HS_CAN* record);
/* Transmit btData with iNumDataBytes on iNetwork; return the host's result. */
int32_t QORVEND_CALL TX_data123_HS_CAN_Transmit(TX_data123_HS_CAN* record);
int32_t QORVEND_CALL TX_data123_HS_CAN_Transmit_raw(TX_data123_HS_CAN* record);
/* Transmits eight zero bytes in the host's default-bytes mode. */
int32_t QORVEND_CALL TX_data123_HS_CAN_TransmitDefaultBytes(void);

QORVEND_END_C

#endif
