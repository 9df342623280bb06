#include "qorvend/ports.h"

extern "C" {

// The library opens no port and loads no port library yet, so there is
// nothing to release at the end of a measurement.
void QORVEND_CALL closeAllPorts(void) {}

}  // extern "C"
