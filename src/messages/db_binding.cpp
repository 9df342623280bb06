// The one implementation behind every database message binding: the
// generated operations describe their record in a QvdbMessage and hand over
// value arrays of exactly the message's signal count.
#include "qorvend/db_binding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/binding.h"
#include "messages/record_init.h"
#include "qorvend/host.h"

namespace qorvend::messages {
namespace {

// Offsets are in bytes from the start of the record, so the pointer is stepped as unsigned char
// whatever the record's real type.
unsigned char* at(void* record, uint32_t offset) { return static_cast<unsigned char*>(record) + offset; }
const unsigned char* at(const void* record, uint32_t offset) {
    return static_cast<const unsigned char*>(record) + offset;
}

// The index variable is read at each call, so a value stored by a later resolution takes effect at
// once. An index of -1 reaches the host as 65535.
uint32_t indexOf(const QvdbMessage& message) { return host::index16(*message.index); }

// values must have room for signalCount entries. The fields are found by run-time offsets, so
// memcpy reads them without relying on alignment or on the record's declared type.
void getValues(const QvdbMessage& message, const void* record, double* values) {
    for (int32_t k = 0; k < message.signalCount; ++k) {
        std::memcpy(&values[k], at(record, message.signals[k].valueOffset), sizeof(double));
    }
}

// The raw field as a 64-bit value: zero-extended, or sign-extended for a
// signed field.
int64_t rawValue(const void* record, const QvdbSignalField& f) {
    const unsigned char* p = at(record, f.rawOffset);
    switch (f.rawWidth) {
        case 8: {
            uint8_t v;
            std::memcpy(&v, p, sizeof v);
            // A byte of 0xFE gives -2 when the field is signed and 254 when it is not. The cast to
            // int8_t has to come before the widening, or the sign bit would be taken as part of
            // the magnitude.
            return f.rawSigned ? static_cast<int64_t>(static_cast<int8_t>(v)) : v;
        }
        case 16: {
            uint16_t v;
            std::memcpy(&v, p, sizeof v);
            return f.rawSigned ? static_cast<int64_t>(static_cast<int16_t>(v)) : v;
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, p, sizeof v);
            return f.rawSigned ? static_cast<int64_t>(static_cast<int32_t>(v)) : v;
        }
        // Every width other than 8, 16 or 32 lands here and reads eight bytes, so a descriptor
        // with a wrong width would read into the neighbouring fields. rawSigned has no effect at
        // this width.
        default: {
            int64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
    }
}

// The raw value cut to the field's width: its low 8, 16 or 32 bits, or all 64.
void setRaw(void* record, const QvdbSignalField& f, int64_t raw) {
    // Going through unsigned makes the cut a plain modulo: 300 stored in an 8-bit field becomes
    // 44, and -2 becomes 0xFE, which rawValue turns back into -2 for a signed field.
    const auto u = static_cast<uint64_t>(raw);
    unsigned char* p = at(record, f.rawOffset);
    switch (f.rawWidth) {
        case 8: { const auto v = static_cast<uint8_t>(u); std::memcpy(p, &v, sizeof v); break; }
        case 16: { const auto v = static_cast<uint16_t>(u); std::memcpy(p, &v, sizeof v); break; }
        case 32: { const auto v = static_cast<uint32_t>(u); std::memcpy(p, &v, sizeof v); break; }
        default: std::memcpy(p, &raw, sizeof raw); break;
    }
}

void getRawValues(const QvdbMessage& message, const void* record, int64_t* rawValues) {
    for (int32_t k = 0; k < message.signalCount; ++k) rawValues[k] = rawValue(record, message.signals[k]);
}

// The operations on a record whose stMessage is a `Message`.
template <class Message>
struct Operations {
    // sizeof does not evaluate its operand, so no Message is built here; the result is the full
    // size of the btData array, not the length currently in use.
    static constexpr size_t kCapacity = sizeof(Message{}.btData);

    // Fills the record from the host in two passes, first the header and the double values, then
    // the raw values. Both arrays are the caller's scratch space of signalCount entries and their
    // old contents are lost; for a message without signals they are not touched.
    static void init(const QvdbMessage& message, void* record, double* values, int64_t* rawValues) {
        auto& m = *static_cast<Message*>(record);
        const int32_t n = message.signalCount;
        int32_t iActualSignalMaxCount = 0;  // filled by the host, not used
        if (n == 0) {
            initFromHost(MESSAGE_KIND_DATABASE, *message.index, m, at(record, message.hostInfoOffset),
                         at(record, message.hostExtraOffset), nullptr, 0, &iActualSignalMaxCount);
        } else {
            std::memset(values, 0, sizeof(double) * static_cast<size_t>(n));
            std::memset(rawValues, 0, sizeof(int64_t) * static_cast<size_t>(n));
            initFromHost(MESSAGE_KIND_DATABASE, *message.index, m, at(record, message.hostInfoOffset),
                         at(record, message.hostExtraOffset), values, n, &iActualSignalMaxCount);
            // The host delivers the values as a dense array, while the record keeps them at
            // scattered offsets, so entry k is moved to the place named by signals[k]. The order
            // of the descriptors must therefore match the host's signal order.
            for (int32_t k = 0; k < n; ++k) {
                std::memcpy(at(record, message.signals[k].valueOffset), &values[k], sizeof(double));
            }
            host::bound.fn.messageRawInit(host::bound.handle, MESSAGE_KIND_DATABASE, indexOf(message), rawValues, n,
                                          &iActualSignalMaxCount);
            for (int32_t k = 0; k < n; ++k) setRaw(record, message.signals[k], rawValues[k]);
        }
        maskFilledRecord(m);
    }

    // Bytes edited since the last synchronisation go to the host first, and
    // the record is filled anew from it.
    static void resynchroniseIfEdited(const QvdbMessage& message, void* record, size_t compared, double* values,
                                      int64_t* rawValues) {
        auto& m = *static_cast<Message*>(record);
        // Equal bytes leave the record as it is, so signal values set by the caller survive and
        // are the ones sent. A compared length of 0 counts as unedited.
        if (std::memcmp(m.btData, m.btDataCopy, compared) == 0) return;
        host::bound.fn.updateSignalsFromBytes(host::bound.handle, MESSAGE_KIND_DATABASE, indexOf(message), m.btData,
                                              hostLength(m));
        // This overwrites the signal fields as well. If the caller has changed both the bytes and
        // some signals, the bytes win and the signal changes are lost.
        init(message, record, values, rawValues);
    }

    // Sends the record by its double values. Signals are collected only after a possible
    // resynchronisation, because collecting them earlier would send values that the edited bytes
    // have replaced. The same values array serves as scratch for both steps.
    static int32_t transmit(const QvdbMessage& message, void* record, double* values, int64_t* rawValues) {
        auto& m = *static_cast<Message*>(record);
        // Without signals there is nothing to bring into line with the bytes, so they are sent as
        // they stand and the edit check is skipped.
        if (message.signalCount == 0) {
            return host::bound.fn.transmitFromSignals(host::bound.handle, MESSAGE_KIND_DATABASE, indexOf(message),
                                                      m.btData, hostLength(m), m.iNetwork, nullptr, 0);
        }
        resynchroniseIfEdited(message, record, static_cast<size_t>(hostLength(m)), values, rawValues);
        getValues(message, record, values);
        return host::bound.fn.transmitFromSignals(host::bound.handle, MESSAGE_KIND_DATABASE, indexOf(message),
                                                  m.btData, hostLength(m), m.iNetwork, values, message.signalCount);
    }

    // Follows the same steps as transmit but sends the raw fields. The values array is still
    // needed, since a resynchronisation runs the full init.
    static int32_t transmitRaw(const QvdbMessage& message, void* record, double* values, int64_t* rawValues) {
        auto& m = *static_cast<Message*>(record);
        if (message.signalCount == 0) {
            return host::bound.fn.transmitFromRawSignals(host::bound.handle, MESSAGE_KIND_DATABASE,
                                                         indexOf(message), m.btData, hostLength(m), m.iNetwork,
                                                         nullptr, 0);
        }
        // The whole btData array is compared here, not only the bytes in use as in transmit, so a
        // change beyond the current length also triggers a refill.
        resynchroniseIfEdited(message, record, kCapacity, values, rawValues);
        getRawValues(message, record, rawValues);
        return host::bound.fn.transmitFromRawSignals(host::bound.handle, MESSAGE_KIND_DATABASE, indexOf(message),
                                                     m.btData, hostLength(m), m.iNetwork, rawValues,
                                                     message.signalCount);
    }

    // The host call is made while the argument is evaluated, so btData already holds the new bytes
    // when the body runs. Any non-zero host result is reported as 1.
    static int32_t synchronisedIf(int32_t hostResult, void* record) {
        auto& m = *static_cast<Message*>(record);
        if (hostResult == 0) return 0;
        // Copying the full array marks the bytes as unedited, so the next transmit keeps the
        // signal values. After a failure the copy stays as it was, and a difference is still
        // noticed later.
        std::memcpy(m.btDataCopy, m.btData, sizeof m.btData);
        return 1;
    }

    // Here the signals are the source and the bytes the target: there is no edit check, so bytes
    // changed by hand are not carried into the signals first.
    static int32_t updateBytes(const QvdbMessage& message, void* record, double* values) {
        auto& m = *static_cast<Message*>(record);
        getValues(message, record, values);
        return synchronisedIf(host::bound.fn.updateBytesFromSignals(host::bound.handle, MESSAGE_KIND_DATABASE,
                                                                    indexOf(message), values, message.signalCount,
                                                                    m.btData, hostLength(m)),
                              record);
    }

    // Takes the raw fields as the source, so a change made only to a signal's double value has no
    // influence on the bytes.
    static int32_t updateBytesRaw(const QvdbMessage& message, void* record, int64_t* rawValues) {
        auto& m = *static_cast<Message*>(record);
        getRawValues(message, record, rawValues);
        return synchronisedIf(host::bound.fn.updateBytesFromRawSignals(host::bound.handle, MESSAGE_KIND_DATABASE,
                                                                       indexOf(message), rawValues,
                                                                       message.signalCount, m.btData, hostLength(m)),
                              record);
    }
};

// Decides which header type the record is cast to, so capacity must agree with the record's real
// form. A capacity equal to GENERIC_MESSAGE_DATA_BYTES still counts as short.
bool isLong(const QvdbMessage& message) { return message.capacity > GENERIC_MESSAGE_DATA_BYTES; }

using Short = Operations<GenericMessage>;
using Long = Operations<GenericLongMessage>;

}  // namespace
}  // namespace qorvend::messages

using namespace qorvend::messages;

extern "C" {

// The record must begin with the generic header that fits the message's capacity, because the void
// pointer is cast to it directly. message itself must not be null.
void QORVEND_CALL qvdbInit(const QvdbMessage* message, void* record, double* values, int64_t* rawValues) {
    isLong(*message) ? Long::init(*message, record, values, rawValues)
                     : Short::init(*message, record, values, rawValues);
}

// Reads the record only and does not look at btData, so bytes edited since the last
// synchronisation do not show in the result.
void QORVEND_CALL qvdbGetSignals(const QvdbMessage* message, const void* record, double* values) {
    getValues(*message, record, values);
}

void QORVEND_CALL qvdbGetRawSignals(const QvdbMessage* message, const void* record, int64_t* rawValues) {
    getRawValues(*message, record, rawValues);
}

// Both arrays need signalCount entries although only the doubles are sent, because edited bytes
// lead to an init that fills both.
int32_t QORVEND_CALL qvdbTransmit(const QvdbMessage* message, void* record, double* values, int64_t* rawValues) {
    return isLong(*message) ? Long::transmit(*message, record, values, rawValues)
                            : Short::transmit(*message, record, values, rawValues);
}

int32_t QORVEND_CALL qvdbTransmitRaw(const QvdbMessage* message, void* record, double* values,
                                     int64_t* rawValues) {
    return isLong(*message) ? Long::transmitRaw(*message, record, values, rawValues)
                            : Short::transmitRaw(*message, record, values, rawValues);
}

// One array is enough, since this path never refills the record. Returns 1 when the host reports
// success and 0 otherwise.
int32_t QORVEND_CALL qvdbUpdateBytes(const QvdbMessage* message, void* record, double* values) {
    return isLong(*message) ? Long::updateBytes(*message, record, values)
                            : Short::updateBytes(*message, record, values);
}

int32_t QORVEND_CALL qvdbUpdateBytesRaw(const QvdbMessage* message, void* record, int64_t* rawValues) {
    return isLong(*message) ? Long::updateBytesRaw(*message, record, rawValues)
                            : Short::updateBytesRaw(*message, record, rawValues);
}

}  // extern "C"
