// The host binding: the handle and the function pointers copied at Init.
#pragma once

#include <cstdint>

#include "qorvend/host.h"

namespace qorvend::host {

struct Binding {
    HostHandle handle;
    // Copies of slots 0 to 5 and 7 to 23; slot 6 is never read and stays null.
    // A slot the library calls holds a stand-in that does nothing until Init,
    // and where the host's table has none.
    HostFunctionTable fn;
};

// Written only by KVTLumoExtensionInit, before the host calls any other entry
// point; read-only afterwards, from any thread.
extern Binding bound;

// Stores the handle and copies the function pointers (none for a null
// table). The table itself is not kept: the host may reuse its memory once
// Init has returned.
void bind(HostHandle handle, const HostFunctionTable* table);

// A host function receives only the low 16 bits of an index, zero-extended.
constexpr uint32_t index16(int32_t indexVariable) {
    return static_cast<uint16_t>(static_cast<uint32_t>(indexVariable));
}

}  // namespace qorvend::host
