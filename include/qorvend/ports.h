/* qorvend: serial ports and the parallel port. */
#ifndef QORVEND_PORTS_H
#define QORVEND_PORTS_H

#include "qorvend/base.h"

QORVEND_BEGIN_C

/* Closes every serial port still open and unloads the parallel-port library.
 * KVTLumoExtensionStopped calls it at the end of every measurement. */
void QORVEND_CALL closeAllPorts(void);

QORVEND_END_C

#endif
