/* qorvend: message records and the receive dispatch. */
#ifndef QORVEND_MESSAGES_H
#define QORVEND_MESSAGES_H

#include "qorvend/base.h"

QORVEND_BEGIN_C

#define GENERIC_MESSAGE_DATA_BYTES 16
#define GENERIC_LONG_MESSAGE_DATA_BYTES 4096

/* Flag bits of iFlags that the library tests or sets; other bits pass through. */
#define MSG_FLAG_EXTENDED_ID 0x20
#define MSG_FLAG_LONG_FRAME 0x1000
#define MSG_FLAG_LONG_FRAME_OPTION 0x4000

/* Bits 11 to 28: an identifier with any of them set is extended. */
#define EXTENDED_ID_MASK 0x1ffff800u

/* One bus message with room for 16 data bytes. */
typedef struct GenericMessage {
    int32_t iNetwork;       /* network index, as the object directory resolved it */
    uint32_t iID;           /* identifier, a bit pattern */
    int64_t iHostValue64;   /* carried for the host, never interpreted */
    int32_t iHostValue32;   /* carried for the host, never interpreted */
    int32_t iNumDataBytes;  /* valid bytes at the start of btData */
    int32_t iFlags;         /* MSG_FLAG_* and the host's own bits */
    unsigned char btData[GENERIC_MESSAGE_DATA_BYTES];
    unsigned char btDataCopy[GENERIC_MESSAGE_DATA_BYTES]; /* btData at the last synchronisation */
} GenericMessage;

/* The same fields with room for 4096 data bytes. */
typedef struct GenericLongMessage {
    int32_t iNetwork;
    uint32_t iID;
    int64_t iHostValue64;
    int32_t iHostValue32;
    int32_t iNumDataBytes;
    int32_t iFlags;
    unsigned char btData[GENERIC_LONG_MESSAGE_DATA_BYTES];
    unsigned char btDataCopy[GENERIC_LONG_MESSAGE_DATA_BYTES];
} GenericLongMessage;

#if QORVEND_LAYOUT_32
QORVEND_STATIC_ASSERT(offsetof(GenericMessage, iID) == 4, "GenericMessage.iID");
QORVEND_STATIC_ASSERT(offsetof(GenericMessage, iHostValue64) == 8, "GenericMessage.iHostValue64");
QORVEND_STATIC_ASSERT(offsetof(GenericMessage, iHostValue32) == 16, "GenericMessage.iHostValue32");
QORVEND_STATIC_ASSERT(offsetof(GenericMessage, iNumDataBytes) == 20, "GenericMessage.iNumDataBytes");
QORVEND_STATIC_ASSERT(offsetof(GenericMessage, iFlags) == 24, "GenericMessage.iFlags");
QORVEND_STATIC_ASSERT(offsetof(GenericMessage, btData) == 28, "GenericMessage.btData");
QORVEND_STATIC_ASSERT(offsetof(GenericMessage, btDataCopy) == 44, "GenericMessage.btDataCopy");
QORVEND_STATIC_ASSERT(sizeof(GenericMessage) == 64, "GenericMessage size");
QORVEND_STATIC_ASSERT(offsetof(GenericLongMessage, btData) == 28, "GenericLongMessage.btData");
QORVEND_STATIC_ASSERT(offsetof(GenericLongMessage, btDataCopy) == 4124, "GenericLongMessage.btDataCopy");
QORVEND_STATIC_ASSERT(sizeof(GenericLongMessage) == 8224, "GenericLongMessage size");
#endif

/* A message binding record (database messages, the transmit message) is
 * stMessage (a GenericMessage or GenericLongMessage) followed by these two
 * blocks, which messageInit fills and the library only keeps. */
#define MESSAGE_HOST_INFO_BYTES 72
#define MESSAGE_HOST_EXTRA_BYTES 8

/* Application hooks for received messages. The record lives in the
 * dispatcher's stack frame and is valid only during the call. */
void QORVEND_CALL onMessageReceived(GenericMessage* message);
void QORVEND_CALL onLongMessageReceived(GenericLongMessage* message);

/* The receive dispatch behind KVTLumoExtensionEveryMessage. */
void QORVEND_CALL dispatchEveryMessage(int32_t iNetwork, uint32_t iID, int64_t iHostValue64,
                                       int32_t iHostValue32, int32_t iNumDataBytes, int32_t iFlags,
                                       const unsigned char* pData);

/* Transmit the record as it stands through the host's transmitMessage and
 * return the host's result. MSG_FLAG_EXTENDED_ID is added to the flags handed
 * over whenever iID has a bit of EXTENDED_ID_MASK; the record is not changed
 * and the identifier is passed unmasked. */
int32_t QORVEND_CALL transmitGenericMessage(GenericMessage* message);
int32_t QORVEND_CALL transmitGenericLongMessage(GenericLongMessage* message);
/* As above, as a long frame: adds MSG_FLAG_LONG_FRAME, and also
 * MSG_FLAG_LONG_FRAME_OPTION when bOption is not 0. */
int32_t QORVEND_CALL transmitLongFrame(GenericLongMessage* message, int32_t bOption);

/* The name of the message with identifier iID (an extended identifier is
 * looked up masked with EXTENDED_ID_MASK); iKey is passed to the host as the
 * second key. iMaxChars is the capacity of szName, terminator included.
 * The wide form returns the host's result (not 0: szName holds the name). */
int32_t QORVEND_CALL messageNameFromIdW(uint32_t iID, uint32_t iKey, qvchar* szName, int32_t iMaxChars);
/* The ANSI form returns 1 when the host found a name, else 0 (szName is then
 * untouched). A name longer than szName holds is cut at a character boundary;
 * szName is always terminated and never written beyond iMaxChars bytes. */
int32_t QORVEND_CALL messageNameFromId(uint32_t iID, uint32_t iKey, char* szName, int32_t iMaxChars);

/* From the first call on, records filled from the host (received messages,
 * message Init operations) carrying MSG_FLAG_EXTENDED_ID have their identifier
 * masked with EXTENDED_ID_MASK. Nothing switches it off again. */
void QORVEND_CALL enableExtendedIdMasking(void);

QORVEND_END_C

#endif
