// Every public record as the 32-bit Windows host lays it out, against the
// layout this build compiled: size and the offset of every field.
//
// The records of the C interface (the host's function table, the message
// records, the value and signal records, the transmit message) are written
// out below as the Windows values. The 59 database message records follow
// one rule from their raw widths in the object table: the message record,
// the two host blocks, then per signal a double and its raw field, each at
// its natural alignment.
//
// 32-bit x86 Linux aligns int64_t and double inside structs to 4 bytes where
// 32-bit Windows aligns them to 8. A field whose Linux offset differs carries
// that offset explicitly (i386 below); everything else is the same on both.
// Only the Windows layout crosses to the host; the Linux build pairs the
// library with an emulator compiled with the same layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qorvend/db_messages.h"
#include "qorvend/host.h"
#include "qorvend/messages.h"
#include "qorvend/services.h"
#include "qorvend/tx_message.h"
#include "qorvend/values.h"

namespace qvlayout {

inline constexpr size_t kNone = SIZE_MAX;

enum class Abi { Windows32, LinuxI386 };

// The layout rules that this build's compiler follows.
#if defined(_WIN32) && !defined(_WIN64) && defined(__i386__)
inline constexpr Abi kThisAbi = Abi::Windows32;
inline constexpr bool kThisAbiKnown = true;
#elif !defined(_WIN32) && defined(__i386__)
inline constexpr Abi kThisAbi = Abi::LinuxI386;
inline constexpr bool kThisAbiKnown = true;
#else
inline constexpr Abi kThisAbi = Abi::Windows32;
inline constexpr bool kThisAbiKnown = false;  // not a 32-bit x86 build
#endif

struct Field {
    const char* name;
    size_t actual;   // offsetof in this build
    size_t windows;  // 32-bit Windows
    size_t i386;     // 32-bit x86 Linux where it differs, else kNone
};

struct Record {
    const char* name;
    size_t actualSize;
    size_t windowsSize;
    size_t i386Size;  // kNone: as on Windows
    const Field* fields;
    size_t fieldCount;
};

constexpr size_t expected(size_t windows, size_t i386, Abi abi) {
    return abi == Abi::LinuxI386 && i386 != kNone ? i386 : windows;
}

// ---- The records of the C interface, written out ------------------------

#define QV_FIELD(type, member, windows) {#member, offsetof(type, member), windows, kNone}
#define QV_FIELD_I386(type, member, windows, i386) {#member, offsetof(type, member), windows, i386}

inline constexpr Field kHostFunctionTable[] = {
    QV_FIELD(HostFunctionTable, spare0, 0),
    QV_FIELD(HostFunctionTable, getSetValue, 4),
    QV_FIELD(HostFunctionTable, transmitMessage, 8),
    QV_FIELD(HostFunctionTable, outputText, 12),
    QV_FIELD(HostFunctionTable, textQuery, 16),
    QV_FIELD(HostFunctionTable, spare5, 20),
    QV_FIELD(HostFunctionTable, spare6, 24),
    QV_FIELD(HostFunctionTable, transmitFromSignals, 28),
    QV_FIELD(HostFunctionTable, findObjectIndex, 32),
    QV_FIELD(HostFunctionTable, textCommand, 36),
    QV_FIELD(HostFunctionTable, messageInit, 40),
    QV_FIELD(HostFunctionTable, spare11, 44),
    QV_FIELD(HostFunctionTable, spare12, 48),
    QV_FIELD(HostFunctionTable, spare13, 52),
    QV_FIELD(HostFunctionTable, spare14, 56),
    QV_FIELD(HostFunctionTable, spare15, 60),
    QV_FIELD(HostFunctionTable, messageRawInit, 64),
    QV_FIELD(HostFunctionTable, spare17, 68),
    QV_FIELD(HostFunctionTable, transmitFromRawSignals, 72),
    QV_FIELD(HostFunctionTable, getMessageName, 76),
    QV_FIELD(HostFunctionTable, setTypedValue, 80),
    QV_FIELD(HostFunctionTable, updateSignalsFromBytes, 84),
    QV_FIELD(HostFunctionTable, updateBytesFromSignals, 88),
    QV_FIELD(HostFunctionTable, updateBytesFromRawSignals, 92),
};

// iHostValue64 sits at 8 on both; only the tail padding differs (Windows
// rounds the size up to the 8-byte alignment of the int64_t).
inline constexpr Field kGenericMessage[] = {
    QV_FIELD(GenericMessage, iNetwork, 0),       QV_FIELD(GenericMessage, iID, 4),
    QV_FIELD(GenericMessage, iHostValue64, 8),   QV_FIELD(GenericMessage, iHostValue32, 16),
    QV_FIELD(GenericMessage, iNumDataBytes, 20), QV_FIELD(GenericMessage, iFlags, 24),
    QV_FIELD(GenericMessage, btData, 28),        QV_FIELD(GenericMessage, btDataCopy, 44),
};

inline constexpr Field kGenericLongMessage[] = {
    QV_FIELD(GenericLongMessage, iNetwork, 0),       QV_FIELD(GenericLongMessage, iID, 4),
    QV_FIELD(GenericLongMessage, iHostValue64, 8),   QV_FIELD(GenericLongMessage, iHostValue32, 16),
    QV_FIELD(GenericLongMessage, iNumDataBytes, 20), QV_FIELD(GenericLongMessage, iFlags, 24),
    QV_FIELD(GenericLongMessage, btData, 28),        QV_FIELD(GenericLongMessage, btDataCopy, 4124),
};

inline constexpr Field kIndexedDouble[] = {
    QV_FIELD(IndexedDouble, iElement, 0),
    QV_FIELD(IndexedDouble, iReserved, 4),
    QV_FIELD(IndexedDouble, dValue, 8),
};

inline constexpr Field kIndexedText[] = {
    QV_FIELD(IndexedText, iElement, 0),
    QV_FIELD(IndexedText, pszText, 4),
};

inline constexpr Field kTxSetSignal[] = {
    QV_FIELD(txSetSignal, iSignal, 0),
    QV_FIELD(txSetSignal, iMode, 4),
    QV_FIELD(txSetSignal, dValue, 8),
    QV_FIELD(txSetSignal, nRawValue, 8),
};

// After the GenericMessage (60 bytes on i386 Linux, 64 on Windows).
inline constexpr Field kTxData123HsCan[] = {
    QV_FIELD(TX_data123_HS_CAN, stMessage, 0),
    QV_FIELD_I386(TX_data123_HS_CAN, btHostInfo, 64, 60),
    QV_FIELD_I386(TX_data123_HS_CAN, btHostExtra, 136, 132),
};

// The two database records whose layout the headers assert, written out in
// full; the rule below must give the same.
inline constexpr Field kDbTriggerVarnox[] = {
    QV_FIELD(DB_Trigger_varnox, stMessage, 0),
    QV_FIELD_I386(DB_Trigger_varnox, btHostInfo, 64, 60),
    QV_FIELD_I386(DB_Trigger_varnox, btHostExtra, 136, 132),
    QV_FIELD_I386(DB_Trigger_varnox, Signal1, 144, 140),
    QV_FIELD_I386(DB_Trigger_varnox, Signal1_raw, 152, 148),  // uint8_t
    QV_FIELD_I386(DB_Trigger_varnox, Signal2, 160, 152),
    QV_FIELD_I386(DB_Trigger_varnox, Signal2_raw, 168, 160),  // uint32_t
    QV_FIELD_I386(DB_Trigger_varnox, Signal3, 176, 164),
    QV_FIELD_I386(DB_Trigger_varnox, Signal3_raw, 184, 172),  // uint8_t
};

inline constexpr Field kDbGpsLocationHsCan[] = {
    QV_FIELD(DB_GPS_Location_HS_CAN, stMessage, 0),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, btHostInfo, 8224, 8220),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, btHostExtra, 8296, 8292),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal1, 8304, 8300),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal1_raw, 8312, 8308),  // uint16_t
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal2, 8320, 8312),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal2_raw, 8328, 8320),  // uint16_t
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal3, 8336, 8324),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal3_raw, 8344, 8332),  // uint8_t
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal4, 8352, 8336),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal4_raw, 8360, 8344),  // uint16_t
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal5, 8368, 8348),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal5_raw, 8376, 8356),  // uint16_t
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal6, 8384, 8360),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal6_raw, 8392, 8368),  // uint16_t
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal7, 8400, 8372),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal7_raw, 8408, 8380),  // uint8_t
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal8, 8416, 8384),
    QV_FIELD_I386(DB_GPS_Location_HS_CAN, Signal8_raw, 8424, 8392),  // uint8_t
};

#undef QV_FIELD
#undef QV_FIELD_I386

#define QV_RECORD(type, fields, windowsSize, i386Size) \
    {#type, sizeof(type), windowsSize, i386Size, fields, sizeof(fields) / sizeof(fields[0])}

inline constexpr Record kInterfaceRecords[] = {
    QV_RECORD(HostFunctionTable, kHostFunctionTable, 96, kNone),
    QV_RECORD(GenericMessage, kGenericMessage, 64, 60),
    QV_RECORD(GenericLongMessage, kGenericLongMessage, 8224, 8220),
    QV_RECORD(IndexedDouble, kIndexedDouble, 16, kNone),
    QV_RECORD(IndexedText, kIndexedText, 8, kNone),
    QV_RECORD(txSetSignal, kTxSetSignal, 16, kNone),
    QV_RECORD(TX_data123_HS_CAN, kTxData123HsCan, 144, 140),
    QV_RECORD(DB_Trigger_varnox, kDbTriggerVarnox, 192, 176),
    QV_RECORD(DB_GPS_Location_HS_CAN, kDbGpsLocationHsCan, 8432, 8396),
};

#undef QV_RECORD

// ---- The database records, by rule -----------------------------------------

inline constexpr int kMaxSignals = 16;

struct DbRecord {
    const char* name;
    bool longRecord;
    int widths[kMaxSignals];  // raw bit widths, signal order
    int signalCount;
    size_t actualSize;
    size_t actualHostInfo;
    size_t actualHostExtra;
    size_t actualValue[kMaxSignals];  // offsetof Signal<k>
    size_t actualRaw[kMaxSignals];    // offsetof Signal<k>_raw
};

// A database record laid out by the rule for one ABI.
struct DbLayout {
    size_t size = 0;
    size_t hostInfo = 0;
    size_t hostExtra = 0;
    size_t value[kMaxSignals] = {};
    size_t raw[kMaxSignals] = {};
};

constexpr size_t alignUp(size_t offset, size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

constexpr DbLayout layoutByRule(const DbRecord& record, Abi abi) {
    // 8-byte fields (double, int64_t) align to 8 on Windows, to 4 on i386 Linux.
    const size_t eightByteAlign = abi == Abi::Windows32 ? 8 : 4;
    const size_t messageSize = record.longRecord ? expected(8224, 8220, abi) : expected(64, 60, abi);
    DbLayout layout;
    size_t offset = messageSize;
    size_t recordAlign = eightByteAlign;  // the message record holds an int64_t
    layout.hostInfo = offset;
    offset += MESSAGE_HOST_INFO_BYTES;
    layout.hostExtra = offset;
    offset += MESSAGE_HOST_EXTRA_BYTES;
    for (int k = 0; k < record.signalCount; ++k) {
        offset = alignUp(offset, eightByteAlign);
        layout.value[k] = offset;
        offset += 8;
        const size_t rawBytes = static_cast<size_t>(record.widths[k]) / 8;
        const size_t rawAlign = rawBytes == 8 ? eightByteAlign : rawBytes;
        offset = alignUp(offset, rawAlign);
        layout.raw[k] = offset;
        offset += rawBytes;
    }
    layout.size = alignUp(offset, recordAlign);
    return layout;
}

// offsetof Signal<k> / Signal<k>_raw for k = 1..kMaxSignals, kNone where the
// record has no such field.
#define QV_SIGNAL_CASE(n, suffix)                                    \
    case n:                                                          \
        if constexpr (requires { R::Signal##n##suffix; }) {          \
            return offsetof(R, Signal##n##suffix);                   \
        } else {                                                     \
            return kNone;                                            \
        }
#define QV_SIGNAL_CASES(suffix)                                                                            \
    QV_SIGNAL_CASE(1, suffix) QV_SIGNAL_CASE(2, suffix) QV_SIGNAL_CASE(3, suffix) QV_SIGNAL_CASE(4, suffix)     \
    QV_SIGNAL_CASE(5, suffix) QV_SIGNAL_CASE(6, suffix) QV_SIGNAL_CASE(7, suffix) QV_SIGNAL_CASE(8, suffix)     \
    QV_SIGNAL_CASE(9, suffix) QV_SIGNAL_CASE(10, suffix) QV_SIGNAL_CASE(11, suffix) QV_SIGNAL_CASE(12, suffix) \
    QV_SIGNAL_CASE(13, suffix) QV_SIGNAL_CASE(14, suffix) QV_SIGNAL_CASE(15, suffix) QV_SIGNAL_CASE(16, suffix)

template <class R>
constexpr size_t valueOffset(int n) {
    switch (n) { QV_SIGNAL_CASES() }
    return kNone;
}

template <class R>
constexpr size_t rawOffset(int n) {
    switch (n) { QV_SIGNAL_CASES(_raw) }
    return kNone;
}

#undef QV_SIGNAL_CASES
#undef QV_SIGNAL_CASE

template <class R>
constexpr DbRecord dbRecord(const char* name, bool longRecord, std::initializer_list<int> widths) {
    DbRecord record{name, longRecord, {}, 0, sizeof(R), offsetof(R, btHostInfo), offsetof(R, btHostExtra), {}, {}};
    for (int width : widths) record.widths[record.signalCount++] = width;
    for (int k = 0; k < kMaxSignals; ++k) {
        record.actualValue[k] = valueOffset<R>(k + 1);
        record.actualRaw[k] = rawOffset<R>(k + 1);
    }
    return record;
}

#define QV_NETWORK(id, name)
#define QV_TX_MESSAGE(name)
#define QV_WIDTHS(...) {__VA_ARGS__}
#define QV_DB_MESSAGE(name, record, widths) dbRecord<name>(#name, QV_IS_##record, QV_WIDTHS widths),
#define QV_IS_SHORT false
#define QV_IS_LONG true
inline constexpr DbRecord kDbRecords[] = {
#include "qorvend/object_table.inc"
};
#undef QV_IS_SHORT
#undef QV_IS_LONG
#undef QV_WIDTHS

// ---- Comparison ----------------------------------------------------------

// The number of sizes and offsets of this build that differ from the
// expected layout for `abi`; a record with more signals than the rule
// covers, or a field the rule expects and the record lacks, counts too.
constexpr int mismatches(Abi abi) {
    int count = 0;
    for (const Record& record : kInterfaceRecords) {
        if (record.actualSize != expected(record.windowsSize, record.i386Size, abi)) ++count;
        for (size_t f = 0; f < record.fieldCount; ++f) {
            const Field& field = record.fields[f];
            if (field.actual != expected(field.windows, field.i386, abi)) ++count;
        }
    }
    for (const DbRecord& record : kDbRecords) {
        const DbLayout layout = layoutByRule(record, abi);
        if (record.actualSize != layout.size) ++count;
        if (record.actualHostInfo != layout.hostInfo) ++count;
        if (record.actualHostExtra != layout.hostExtra) ++count;
        for (int k = 0; k < kMaxSignals; ++k) {
            const bool present = k < record.signalCount;
            if (record.actualValue[k] != (present ? layout.value[k] : kNone)) ++count;
            if (record.actualRaw[k] != (present ? layout.raw[k] : kNone)) ++count;
        }
    }
    return count;
}

}  // namespace qvlayout
