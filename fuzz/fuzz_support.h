// A quiet host and a clock that never waits, for the fuzz targets.
#pragma once

#include "qorvend/host.h"

namespace qvfuzz {

// Binds the library once to a host whose functions accept everything and
// answer 0.
void bindQuietHost();

}  // namespace qvfuzz
