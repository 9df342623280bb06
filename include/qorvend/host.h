/* qorvend: the host's handle and its table of 24 host functions.
 *
 * The host hands both to KVTLumoExtensionInit. The library copies the
 * function pointers it uses (every slot but 6) and keeps the handle; it does
 * not keep the table itself, so the host may reuse the table's memory once
 * Init has returned. Every host function takes the handle first. */
#ifndef QORVEND_HOST_H
#define QORVEND_HOST_H

#include "qorvend/base.h"

/* Fixes the binary contract between the library and the host: message kinds, object types, one
   signature per host function, and the table that carries the function addresses. An object is
   first looked up by type and name through findObjectIndex, and message operations then name it by
   a kind and that index. Signal values travel in two parallel families, as double or as int64_t
   raw values. The assertions stop the build when the table no longer has the expected layout. */
QORVEND_BEGIN_C

/* Opaque to the library: stored at Init, passed back unchanged. */
typedef void* HostHandle;

/* Message kinds: the second argument of host functions acting on one message. */
enum {
    /* These numbers go to the host as they are, so the gaps must stay; renumbering would select
       another kind. */
    MESSAGE_KIND_DATABASE = 0,
    MESSAGE_KIND_TRANSMIT = 2,
    MESSAGE_KIND_TRANSMIT_DEFAULT_BYTES = 4
};

/* Object types of findObjectIndex. */
enum {
    /* A separate numbering from the message kinds: a database message is type 1 here but kind 0
       there, and the transmit message is type 3 but kind 2. The two must not be interchanged, and
       the compiler does not catch it, since both travel as int32_t. */
    OBJECT_TYPE_NETWORK = 0,
    OBJECT_TYPE_DATABASE_MESSAGE = 1,
    OBJECT_TYPE_TRANSMIT_MESSAGE = 3
};

/* Host function types, by slot. Message and object indices are passed as the
 * low 16 bits of the index variable, zero-extended. */
typedef int32_t(QORVEND_CALL* HostSpareFn)(HostHandle);
/* The opcode decides what data means: null for 16, the caller's buffer for 21, a txSetSignal
   record for 66, and for 604 and 605 a plain value in the pointer's place. As for the index, a
   variable holding -1 arrives as 65535. */
typedef int32_t(QORVEND_CALL* HostGetSetValueFn)(HostHandle, int32_t opcode, uint32_t index, void* data);
/* An extended identifier is announced in flags, not in id: the transmit functions add 0x20 for
   0x800, but not for 0x7FF. */
typedef int32_t(QORVEND_CALL* HostTransmitMessageFn)(HostHandle, int32_t network, uint32_t id,
                                                     int32_t length, int32_t flags, unsigned char* data);
typedef int32_t(QORVEND_CALL* HostOutputTextFn)(HostHandle, const qvchar* text, int32_t zero1, int32_t zero2);
/* The capacity counts qvchar units, not bytes. */
typedef int32_t(QORVEND_CALL* HostTextQueryFn)(HostHandle, const qvchar* query, qvchar* answer, int32_t capacity);
typedef int32_t(QORVEND_CALL* HostTransmitFromSignalsFn)(HostHandle, int32_t kind, uint32_t index,
                                                         unsigned char* data, int32_t length, int32_t network,
                                                         double* values, int32_t count);
/* The result arrives through index. Preset the variable, because it keeps its old value when the
   host writes nothing. */
typedef int32_t(QORVEND_CALL* HostFindObjectIndexFn)(HostHandle, int32_t objectType, const qvchar* name,
                                                     int32_t* index);
typedef int32_t(QORVEND_CALL* HostTextCommandFn)(HostHandle, const qvchar* first, const qvchar* second);
/* No size is passed for hostInfo and hostExtra, so the caller must provide the full 72 and 8
   bytes. */
typedef int32_t(QORVEND_CALL* HostMessageInitFn)(HostHandle, int32_t kind, uint32_t index,
                                                 unsigned char* hostInfo, int32_t* network,
                                                 int32_t* numDataBytes, int32_t capacity,
                                                 unsigned char* hostExtra, uint32_t* id, int32_t* flags,
                                                 unsigned char* data, double* values, int32_t count,
                                                 int32_t* actualSignalMaxCount, int64_t* hostValue64,
                                                 int32_t* hostValue32);
typedef int32_t(QORVEND_CALL* HostMessageRawInitFn)(HostHandle, int32_t kind, uint32_t index, int64_t* rawValues,
                                                    int32_t count, int32_t* actualSignalMaxCount);
typedef int32_t(QORVEND_CALL* HostTransmitFromRawSignalsFn)(HostHandle, int32_t kind, uint32_t index,
                                                            unsigned char* data, int32_t length, int32_t network,
                                                            int64_t* rawValues, int32_t count);
/* Nonzero means that name holds the text. */
typedef int32_t(QORVEND_CALL* HostGetMessageNameFn)(HostHandle, uint32_t id, uint32_t key, qvchar* name,
                                                    int32_t capacity);
/* With valueType 4, value points to zero-terminated wide text. */
typedef int32_t(QORVEND_CALL* HostSetTypedValueFn)(HostHandle, const qvchar* first, const qvchar* second,
                                                   int32_t valueType, void* value);
typedef int32_t(QORVEND_CALL* HostUpdateSignalsFromBytesFn)(HostHandle, int32_t kind, uint32_t index,
                                                            unsigned char* data, int32_t length);
/* Here the values and their count come before the bytes and their length, the reverse of the
   transmit functions. */
typedef int32_t(QORVEND_CALL* HostUpdateBytesFromSignalsFn)(HostHandle, int32_t kind, uint32_t index,
                                                            double* values, int32_t count, unsigned char* data,
                                                            int32_t length);
typedef int32_t(QORVEND_CALL* HostUpdateBytesFromRawSignalsFn)(HostHandle, int32_t kind, uint32_t index,
                                                               int64_t* rawValues, int32_t count,
                                                               unsigned char* data, int32_t length);

/* The table as the host lays it out: 24 consecutive pointers, slot n at
 * byte offset n times the pointer size. */
typedef struct HostFunctionTable {
    /* Position is the contract: inserting, removing or moving a member makes later calls reach the
       wrong function with the wrong signature. */
    HostSpareFn spare0;                                      /* 0 */
    HostGetSetValueFn getSetValue;                           /* 1 */
    HostTransmitMessageFn transmitMessage;                   /* 2 */
    HostOutputTextFn outputText;                             /* 3 */
    HostTextQueryFn textQuery;                               /* 4 */
    HostSpareFn spare5;                                      /* 5 */
    HostSpareFn spare6;                                      /* 6: never read */
    HostTransmitFromSignalsFn transmitFromSignals;           /* 7 */
    HostFindObjectIndexFn findObjectIndex;                   /* 8 */
    HostTextCommandFn textCommand;                           /* 9 */
    HostMessageInitFn messageInit;                           /* 10 */
    /* The five spares from here hold the places of slots 11 to 15, keeping messageRawInit at byte
       64 with 4-byte pointers. */
    HostSpareFn spare11;                                     /* 11 */
    HostSpareFn spare12;                                     /* 12 */
    HostSpareFn spare13;                                     /* 13 */
    HostSpareFn spare14;                                     /* 14 */
    HostSpareFn spare15;                                     /* 15 */
    HostMessageRawInitFn messageRawInit;                     /* 16 */
    HostSpareFn spare17;                                     /* 17 */
    HostTransmitFromRawSignalsFn transmitFromRawSignals;     /* 18 */
    HostGetMessageNameFn getMessageName;                     /* 19 */
    HostSetTypedValueFn setTypedValue;                       /* 20 */
    HostUpdateSignalsFromBytesFn updateSignalsFromBytes;     /* 21 */
    HostUpdateBytesFromSignalsFn updateBytesFromSignals;     /* 22 */
    HostUpdateBytesFromRawSignalsFn updateBytesFromRawSignals; /* 23 */
} HostFunctionTable;

#define HOST_FUNCTION_SLOTS 24

/* Catches a missing or extra member at either pointer size (24 times 4 is 96, 24 times 8 is 192),
   but not two swapped ones. */
QORVEND_STATIC_ASSERT(sizeof(HostFunctionTable) == HOST_FUNCTION_SLOTS * sizeof(void (*)(void)),
                      "HostFunctionTable is 24 consecutive pointers");
#if QORVEND_LAYOUT_32
QORVEND_STATIC_ASSERT(sizeof(HostFunctionTable) == 96, "HostFunctionTable spans 96 bytes");
/* Offsets are pinned for slots 1, 8, 10 and 23; the order between them rests on the declaration
   alone. */
QORVEND_STATIC_ASSERT(offsetof(HostFunctionTable, getSetValue) == 4, "slot 1 at byte 4");
QORVEND_STATIC_ASSERT(offsetof(HostFunctionTable, findObjectIndex) == 32, "slot 8 at byte 32");
QORVEND_STATIC_ASSERT(offsetof(HostFunctionTable, messageInit) == 40, "slot 10 at byte 40");
QORVEND_STATIC_ASSERT(offsetof(HostFunctionTable, updateBytesFromRawSignals) == 92, "slot 23 at byte 92");
#endif

QORVEND_END_C

#endif
