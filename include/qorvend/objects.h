/* qorvend: the index variables of the host objects the library binds to.
 *
 * One 32-bit variable per object: NET_<network> for the 111 networks,
 * <message>_Index for the 57 database messages and the transmit message.
 * KVTLumoExtensionInit asks the host for each index by name; until then (and
 * whenever the host writes nothing) a variable holds its position in its
 * list. Host functions receive the low 16 bits of an index. */
#ifndef QORVEND_OBJECTS_H
#define QORVEND_OBJECTS_H

#include "qorvend/base.h"

QORVEND_BEGIN_C

/* Positions in the lists, the variables' values before Init. */
enum NetworkPosition {
#define QV_NETWORK(id, name) NETWORK_POSITION_##id,
#define QV_DB_MESSAGE(name, record, widths)
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"
    NETWORK_COUNT
};

enum DatabaseMessagePosition {
#define QV_NETWORK(id, name)
#define QV_DB_MESSAGE(name, record, widths) DATABASE_MESSAGE_POSITION_##name,
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"
    DATABASE_MESSAGE_COUNT
};

#define QV_NETWORK(id, name) extern int32_t NET_##id;
#define QV_DB_MESSAGE(name, record, widths) extern int32_t name##_Index;
#define QV_TX_MESSAGE(name) extern int32_t name##_Index;
#include "qorvend/object_table.inc"

QORVEND_END_C

#endif
