// The object directory: every host object the library binds to, in the order
// of resolution, with the address of its index variable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qorvend/base.h"

namespace qorvend::host {

struct ObjectEntry {
    int32_t objectType;    // findObjectIndex's object type: 0, 1 or 3
    const qvchar* name;    // the name the host knows the object by
    const char* variable;  // the index variable's name
    int32_t* index;        // the index variable
    int32_t position;      // its value before Init
};

extern const ObjectEntry objectDirectory[];
extern const size_t objectDirectorySize;

// Asks the host for every object's index by name, networks first, then the
// database messages, then the transmit message, then the messages of the
// registered databases. Nothing is examined or
// reported: a name the host does not know keeps whatever the host stores.
void resolveObjectDirectory();

}  // namespace qorvend::host
