/* qorvend: the one implementation behind every database message binding.
 *
 * Generated bindings (the library's own catalogue in db_messages.h, and the
 * bindings qorvend-dbcgen writes for an author's DBC file) describe each
 * message's record once, in a QvdbMessage, and define its operations as
 * calls of the functions below. Application code calls the generated
 * operations (<message>_Init, _Transmit, ...), not these.
 *
 * The value arrays are the caller's: locals of exactly signalCount entries
 * in the generated operation, so no operation uses the heap. Names beginning
 * with "qvdb" belong to the bindings; the generator renames any message or
 * signal that would take one. */
#ifndef QORVEND_DB_BINDING_H
#define QORVEND_DB_BINDING_H

#include "qorvend/base.h"
#include "qorvend/messages.h"

QORVEND_BEGIN_C

/* The raw fields' types in generated records. A record's own field may take
 * the name of a standard type (a signal called uint8_t), which in C++ hides
 * that type for the fields after it; these names no field can take. */
typedef int8_t qvdb_int8;
typedef uint8_t qvdb_uint8;
typedef int16_t qvdb_int16;
typedef uint16_t qvdb_uint16;
typedef int32_t qvdb_int32;
typedef uint32_t qvdb_uint32;
typedef int64_t qvdb_int64;
typedef uint64_t qvdb_uint64;

/* Where one signal's two fields lie in its record. */
typedef struct QvdbSignalField {
    uint32_t valueOffset; /* offset of the physical value (double) */
    uint32_t rawOffset;   /* offset of the raw value */
    int32_t rawWidth;     /* 8, 16, 32 or 64 bits */
    int32_t rawSigned;    /* 1: the raw field is signed (read back sign-extended) */
} QvdbSignalField;

/* One message's record and index variable. */
typedef struct QvdbMessage {
    const qvchar* name;       /* the name the host resolves */
    int32_t* index;           /* the message's index variable, read at each call */
    int32_t capacity;         /* 16 (stMessage is a GenericMessage) or 4096 (GenericLongMessage) */
    uint32_t hostInfoOffset;  /* offset of btHostInfo */
    uint32_t hostExtraOffset; /* offset of btHostExtra */
    int32_t signalCount;
    const QvdbSignalField* signals;
} QvdbMessage;

/* `values` and `rawValues` point at signalCount entries each (null when the
 * message has no signals). Init and the transmit operations use both as
 * scratch; the get operations write them. */
void QORVEND_CALL qvdbInit(const QvdbMessage* message, void* record, double* values, int64_t* rawValues);
void QORVEND_CALL qvdbGetSignals(const QvdbMessage* message, const void* record, double* values);
void QORVEND_CALL qvdbGetRawSignals(const QvdbMessage* message, const void* record, int64_t* rawValues);
int32_t QORVEND_CALL qvdbTransmit(const QvdbMessage* message, void* record, double* values, int64_t* rawValues);
int32_t QORVEND_CALL qvdbTransmitRaw(const QvdbMessage* message, void* record, double* values, int64_t* rawValues);
int32_t QORVEND_CALL qvdbUpdateBytes(const QvdbMessage* message, void* record, double* values);
int32_t QORVEND_CALL qvdbUpdateBytesRaw(const QvdbMessage* message, void* record, int64_t* rawValues);

/* A database's messages, whose index variables KVTLumoExtensionInit resolves
 * by name (object type 1) after the library's own objects, in the order the
 * databases were registered. Generated bindings register themselves when the
 * plug-in is loaded; `next` is the registry's. Registering one twice is a
 * no-op. */
typedef struct QvdbDatabase {
    const QvdbMessage* messages;
    int32_t messageCount;
    struct QvdbDatabase* next;
} QvdbDatabase;

void QORVEND_CALL qvdbRegister(QvdbDatabase* database);

QORVEND_END_C

#endif
