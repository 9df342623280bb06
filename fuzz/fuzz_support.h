// A quiet host and a clock that never waits, for the fuzz targets.
#pragma once

#include <vector>

#include "qorvend/host.h"

namespace qvfuzz {

// What the quiet host writes for a value-text read (opcode 24): these units,
// cut to the 1024-unit buffer and not terminated when they fill it.
extern std::vector<qvchar> valueText;

// Binds the library once to a host whose functions accept everything and
// answer 0.
void bindQuietHost();

}  // namespace qvfuzz
