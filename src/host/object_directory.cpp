#include "host/object_directory.h"

#include <iterator>

#include "host/binding.h"
#include "qorvend/host.h"
#include "qorvend/objects.h"

extern "C" {
#define QV_NETWORK(id, name) int32_t NET_##id = NETWORK_POSITION_##id;
#define QV_DB_MESSAGE(name, record, widths) int32_t name##_Index = DATABASE_MESSAGE_POSITION_##name;
#define QV_TX_MESSAGE(name) int32_t name##_Index = 0;
#include "qorvend/object_table.inc"
}

namespace qorvend::host {

const ObjectEntry objectDirectory[] = {
#define QV_NETWORK(id, name) {OBJECT_TYPE_NETWORK, QVTEXT(name), "NET_" #id, &NET_##id, NETWORK_POSITION_##id},
#define QV_DB_MESSAGE(name, record, widths) \
    {OBJECT_TYPE_DATABASE_MESSAGE, QVTEXT(#name), #name "_Index", &name##_Index, DATABASE_MESSAGE_POSITION_##name},
#define QV_TX_MESSAGE(name) {OBJECT_TYPE_TRANSMIT_MESSAGE, QVTEXT(#name), #name "_Index", &name##_Index, 0},
#include "qorvend/object_table.inc"
};

const size_t objectDirectorySize = std::size(objectDirectory);

void resolveObjectDirectory() {
    for (const ObjectEntry& entry : objectDirectory) {
        bound.fn.findObjectIndex(bound.handle, entry.objectType, entry.name, entry.index);
    }
}

}  // namespace qorvend::host
