// The one implementation behind every database message binding. The
// generated operations (db_messages_generated.cpp) call it with their
// record's layout; the record form and the number of signals are template
// arguments, so every value array has exactly N entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/binding.h"
#include "messages/record_init.h"
#include "qorvend/host.h"

namespace qorvend::messages {

// Where the k-th signal's fields lie in its record, and the raw field's width.
struct SignalField {
    // Both offsets count bytes from the start of the record, header included.
    size_t value;  // offset of Signal<k> (double)
    size_t raw;    // offset of Signal<k>_raw
    int width;     // 8, 16, 32 or 64 bits
};

// Describes one record type to DbOperations. The operations loop up to their template argument N
// and do not consult signalCount, so signals must hold at least N entries.
struct DbMessageLayout {
    const char* name;
    const int32_t* index;  // the message's index variable, read at each call
    size_t hostInfo;       // offset of btHostInfo
    size_t hostExtra;      // offset of btHostExtra
    int32_t signalCount;
    const SignalField* signals;
};

// Message is the header type at the start of the record and N the number of signals. Both must
// match the layout passed in, as nothing checks them at run time.
template <class Message, int N>
struct DbOperations {
    // The full size of btData in bytes, whatever length the record currently uses; sizeof builds
    // no Message to find it.
    static constexpr int32_t kCapacity = static_cast<int32_t>(sizeof(Message{}.btData));

    // Valid only if the record starts with a Message, since the cast is unchecked.
    static Message& header(void* record) { return *static_cast<Message*>(record); }
    static unsigned char* bytes(void* record, size_t offset) { return static_cast<unsigned char*>(record) + offset; }
    static uint32_t index(const DbMessageLayout& layout) { return host::index16(*layout.index); }

    // The number of leading bytes the edit check compares: the caller's
    // iNumDataBytes kept within the record, so no read leaves btData.
    static size_t comparedBytes(const Message& m) {
        return static_cast<size_t>(hostLength(m));
    }

    // Copied out with memcpy because the offset is known only at run time and the record's own
    // type is not visible here.
    static double value(void* record, const SignalField& f) {
        double v;
        std::memcpy(&v, bytes(record, f.value), sizeof v);
        return v;
    }

    // Narrow fields are zero-extended, so a byte of 0xFE comes back as 254. A width other than 8,
    // 16 or 32 is read as eight bytes.
    static int64_t rawValue(void* record, const SignalField& f) {
        switch (f.width) {
            case 8: return *bytes(record, f.raw);
            case 16: { uint16_t v; std::memcpy(&v, bytes(record, f.raw), sizeof v); return v; }
            case 32: { uint32_t v; std::memcpy(&v, bytes(record, f.raw), sizeof v); return v; }
            default: { int64_t v; std::memcpy(&v, bytes(record, f.raw), sizeof v); return v; }
        }
    }

    // The raw value cut to the field's width.
    static void setRaw(void* record, const SignalField& f, int64_t raw) {
        // The unsigned conversion makes narrowing keep just the low bits: 0x1FF written to an
        // 8-bit field is stored as 0xFF.
        const auto u = static_cast<uint64_t>(raw);
        switch (f.width) {
            case 8: { const auto v = static_cast<uint8_t>(u); std::memcpy(bytes(record, f.raw), &v, sizeof v); break; }
            case 16: { const auto v = static_cast<uint16_t>(u); std::memcpy(bytes(record, f.raw), &v, sizeof v); break; }
            case 32: { const auto v = static_cast<uint32_t>(u); std::memcpy(bytes(record, f.raw), &v, sizeof v); break; }
            default: std::memcpy(bytes(record, f.raw), &raw, sizeof raw); break;
        }
    }

    // values needs room for N entries. Only the signal fields are read, so edited bytes must be
    // resynchronised beforehand if they are to count.
    static void getSignals(const DbMessageLayout& layout, void* record, double* values) {
        for (int k = 0; k < N; ++k) values[k] = value(record, layout.signals[k]);
    }

    static void getRawSignals(const DbMessageLayout& layout, void* record, int64_t* rawValues) {
        for (int k = 0; k < N; ++k) rawValues[k] = rawValue(record, layout.signals[k]);
    }

    // Fills the header and double values with one host call and the raw values with a second, then
    // spreads both arrays over the record's fields. What the caller had set in those fields is
    // lost.
    static void init(const DbMessageLayout& layout, void* record) {
        Message& m = header(record);
        int32_t iActualSignalMaxCount = 0;  // filled by the host, not used
        // The choice is made at compile time because an array of zero elements is not valid C++,
        // so the arrays below must not be compiled for a message without signals.
        if constexpr (N == 0) {
            initFromHost(MESSAGE_KIND_DATABASE, *layout.index, m, bytes(record, layout.hostInfo),
                         bytes(record, layout.hostExtra), nullptr, 0, &iActualSignalMaxCount);
        } else {
            // Zero-filled so that entries the host does not write reach the record as 0 and not as
            // indeterminate stack contents.
            double dValues[N] = {};
            int64_t nRawValues[N] = {};
            initFromHost(MESSAGE_KIND_DATABASE, *layout.index, m, bytes(record, layout.hostInfo),
                         bytes(record, layout.hostExtra), dValues, N, &iActualSignalMaxCount);
            // Entry k of the dense array goes to the field described by signals[k], so the layout
            // must list signals in the host's order.
            for (int k = 0; k < N; ++k) {
                std::memcpy(bytes(record, layout.signals[k].value), &dValues[k], sizeof(double));
            }
            host::bound.fn.messageRawInit(host::bound.handle, MESSAGE_KIND_DATABASE, index(layout), nRawValues, N,
                                          &iActualSignalMaxCount);
            for (int k = 0; k < N; ++k) setRaw(record, layout.signals[k], nRawValues[k]);
        }
        maskFilledRecord(m);
    }

    // Bytes edited since the last synchronisation go to the host first, and
    // the record is filled anew from it.
    static void resynchroniseIfEdited(const DbMessageLayout& layout, void* record, size_t compared) {
        Message& m = header(record);
        // With no difference the record keeps the caller's signal values, and these are what the
        // transmit functions send.
        if (std::memcmp(m.btData, m.btDataCopy, compared) == 0) return;
        host::bound.fn.updateSignalsFromBytes(host::bound.handle, MESSAGE_KIND_DATABASE, index(layout), m.btData,
                                              hostLength(m));
        // Refilling replaces the signal fields too, so edited bytes take precedence over signals
        // changed at the same time.
        init(layout, record);
    }

    // Sends the bytes together with the double values. With N of 0 there are no signals to
    // refresh, and the bytes go out unchecked.
    static int32_t transmit(const DbMessageLayout& layout, void* record) {
        Message& m = header(record);
        if constexpr (N == 0) {
            return host::bound.fn.transmitFromSignals(host::bound.handle, MESSAGE_KIND_DATABASE, index(layout),
                                                      m.btData, hostLength(m), m.iNetwork, nullptr, 0);
        } else {
            // Must come before getSignals, which would otherwise collect values from before the
            // byte edit.
            resynchroniseIfEdited(layout, record, comparedBytes(m));
            double dArray[N];
            getSignals(layout, record, dArray);
            return host::bound.fn.transmitFromSignals(host::bound.handle, MESSAGE_KIND_DATABASE, index(layout),
                                                      m.btData, hostLength(m), m.iNetwork, dArray, N);
        }
    }

    static int32_t transmitRaw(const DbMessageLayout& layout, void* record) {
        Message& m = header(record);
        if constexpr (N == 0) {
            return host::bound.fn.transmitFromRawSignals(host::bound.handle, MESSAGE_KIND_DATABASE, index(layout),
                                                         m.btData, hostLength(m), m.iNetwork, nullptr, 0);
        } else {
            // Compares all of btData, while transmit stops at the length in use. An edited byte
            // past that length therefore causes a refill here but not there.
            resynchroniseIfEdited(layout, record, static_cast<size_t>(kCapacity));
            int64_t nRawValues[N];
            getRawSignals(layout, record, nRawValues);
            return host::bound.fn.transmitFromRawSignals(host::bound.handle, MESSAGE_KIND_DATABASE, index(layout),
                                                         m.btData, hostLength(m), m.iNetwork, nRawValues, N);
        }
    }

    // The argument is the result of a finished host call, so btData is already updated. Success is
    // reduced to 1, and the whole array is copied so that later edit checks start from these
    // bytes. On 0 the copy stays untouched.
    static int32_t synchronisedIf(int32_t hostResult, Message& m) {
        if (hostResult == 0) return 0;
        std::memcpy(m.btDataCopy, m.btData, sizeof m.btData);
        return 1;
    }

    // Builds the bytes from the double values without an edit check, so the signals take
    // precedence over bytes changed by hand. It needs N above 0 because of the local array.
    static int32_t updateBytes(const DbMessageLayout& layout, void* record) {
        Message& m = header(record);
        double dArray[N];
        getSignals(layout, record, dArray);
        return synchronisedIf(host::bound.fn.updateBytesFromSignals(host::bound.handle, MESSAGE_KIND_DATABASE,
                                                                    index(layout), dArray, N, m.btData,
                                                                    hostLength(m)),
                              m);
    }

    // Does the same from the raw fields; the double values are not consulted, and a change made
    // only to them does not reach the bytes.
    static int32_t updateBytesRaw(const DbMessageLayout& layout, void* record) {
        Message& m = header(record);
        int64_t nRawValues[N];
        getRawSignals(layout, record, nRawValues);
        return synchronisedIf(host::bound.fn.updateBytesFromRawSignals(host::bound.handle, MESSAGE_KIND_DATABASE,
                                                                       index(layout), nRawValues, N, m.btData,
                                                                       hostLength(m)),
                              m);
    }
};

}  // namespace qorvend::messages
