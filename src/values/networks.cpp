// The per-network accessors, generated from the object table, and the small
// network helpers beside them.
#include "qorvend/networks.h"

#include "host/binding.h"
#include "qorvend/objects.h"
#include "qorvend/values.h"

namespace {

using qorvend::host::bound;
using qorvend::host::index16;

// Both read the index variable at every call, so they use what Init stored.
int32_t query(int32_t network) {
    return bound.fn.getSetValue(bound.handle, OPCODE_NETWORK_QUERY, index16(network), nullptr);
}

int32_t queryBuffer(int32_t network, void* buffer) {
    return bound.fn.getSetValue(bound.handle, OPCODE_NETWORK_QUERY_BUFFER, index16(network), buffer);
}

// The index map: constant, two entries.
constexpr int32_t indexMap[] = {0, 1};

}  // namespace

extern "C" {

#define QV_NETWORK(id, name)                                                                           \
    int32_t QORVEND_CALL NET_##id##_Query(void) { return query(NET_##id); }                             \
    int32_t QORVEND_CALL NET_##id##_QueryBuffer(void* buffer) { return queryBuffer(NET_##id, buffer); }
#define QV_DB_MESSAGE(name, record, widths)
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"

int32_t QORVEND_CALL linChannelNumber(int32_t networkIndex) {
    struct Channel {
        const int32_t* network;
        int32_t number;
    };
    // The earlier row wins when two variables hold the same index.
    const Channel channels[] = {
        {&NET_LIN2, 2},        {&NET_LIN3, 3},        {&NET_LIN4, 4},
        {&NET_LIN2_ZARU_A, 2}, {&NET_LIN3_ZARU_A, 3}, {&NET_LIN4_ZARU_A, 4},
        {&NET_LIN2_ZARU_B, 2}, {&NET_LIN3_ZARU_B, 3}, {&NET_LIN4_ZARU_B, 4},
    };
    for (const Channel& channel : channels) {
        if (*channel.network == networkIndex) return channel.number;
    }
    return 1;
}

int32_t QORVEND_CALL indexMapCount(void) {
    return static_cast<int32_t>(sizeof indexMap / sizeof indexMap[0]);
}

int32_t QORVEND_CALL indexMapValue(int32_t position) {
    if (position <= 1 || position > indexMapCount()) return indexMap[0] + 1;
    return indexMap[position - 1] + 1;
}

int32_t QORVEND_CALL indexMapPosition(int32_t value) {
    for (int32_t position = 1; position <= indexMapCount(); ++position) {
        if (indexMap[position - 1] + 1 == value) return position;
    }
    return 1;
}

}  // extern "C"
