/*
 * Defines one index variable per entry of the object table and has the host fill them in by name.
 * The table is expanded twice, into the variables and then into directory entries holding their
 * addresses, so the two stay in step. Registered databases are linked through their own next
 * pointers, not copied, so they must outlive the resolving pass. That pass covers the directory
 * first and the list second; a database registered after it stays unresolved until it runs again.
 */
#include "host/object_directory.h"

#include <iterator>

#include "host/binding.h"
#include "qorvend/db_binding.h"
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

namespace {

// The registered databases in registration order. Bindings register while
// the plug-in is loaded, before any host thread runs.
QvdbDatabase* firstDatabase = nullptr;
QvdbDatabase* lastDatabase = nullptr;

}  // namespace

void resolveObjectDirectory() {
    for (const ObjectEntry& entry : objectDirectory) {
        bound.fn.findObjectIndex(bound.handle, entry.objectType, entry.name, entry.index);
    }
    for (const QvdbDatabase* db = firstDatabase; db != nullptr; db = db->next) {
        for (int32_t i = 0; i < db->messageCount; ++i) {
            const QvdbMessage& m = db->messages[i];
            bound.fn.findObjectIndex(bound.handle, OBJECT_TYPE_DATABASE_MESSAGE, m.name, m.index);
        }
    }
}

}  // namespace qorvend::host

extern "C" void QORVEND_CALL qvdbRegister(QvdbDatabase* database) {
    using namespace qorvend::host;
    if (database == nullptr) return;
    // Appending a listed database again would damage the list: with the last one, its next would
    // point to itself and resolveObjectDirectory would never end.
    for (const QvdbDatabase* db = firstDatabase; db != nullptr; db = db->next) {
        if (db == database) return;
    }
    database->next = nullptr;
    if (lastDatabase == nullptr) firstDatabase = database;
    else lastDatabase->next = database;
    lastDatabase = database;
}
