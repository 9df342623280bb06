/* qorvend: questions to the host about each network.
 *
 * For every network with the index variable NET_<network> there are two
 * accessors. Each makes one getSetValue call with the variable's current
 * value (its low 16 bits) and returns the host's result unchanged:
 *   NET_<network>_Query()             opcode 16, null pointer
 *   NET_<network>_QueryBuffer(buffer) opcode 21, the caller's buffer as given
 * What the host answers, and what it writes into the buffer (and so how large
 * the buffer must be), is the host's. */
#ifndef QORVEND_NETWORKS_H
#define QORVEND_NETWORKS_H

#include "qorvend/base.h"
#include "qorvend/objects.h"

QORVEND_BEGIN_C

#define QV_NETWORK(id, name)                     \
    int32_t QORVEND_CALL NET_##id##_Query(void); \
    int32_t QORVEND_CALL NET_##id##_QueryBuffer(void* buffer);
#define QV_DB_MESSAGE(name, record, widths)
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"

/* The LIN channel of a network index: 2, 3 or 4 when the index equals the
 * current value of NET_LIN2, NET_LIN3 or NET_LIN4 or of their (ZARU A) and
 * (ZARU B) forms (the first match in that order wins), otherwise 1. */
int32_t QORVEND_CALL linChannelNumber(int32_t networkIndex);

/* A two-entry index map holding 0 and 1. Positions count from 1. */
int32_t QORVEND_CALL indexMapCount(void);
/* The entry at `position` plus 1; a position outside 2 to the count gives
 * the first entry plus 1. */
int32_t QORVEND_CALL indexMapValue(int32_t position);
/* The first position whose entry plus 1 equals `value`; 1 when none does. */
int32_t QORVEND_CALL indexMapPosition(int32_t value);

QORVEND_END_C

#endif
