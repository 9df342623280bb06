/* qorvend: the exported entry points, the start delay and the application hooks. */
#ifndef QORVEND_EXTENSION_H
#define QORVEND_EXTENSION_H

#include "qorvend/base.h"
#include "qorvend/host.h"

QORVEND_BEGIN_C

/* The largest start delay accepted, in milliseconds. */
#define START_DELAY_MAX_MS 99999

/* Sets the delay that the next start of a measurement waits (0 to 99999 ms;
 * 0: none). Any other value prints a message and sets the delay to 0. */
void QORVEND_CALL setStartDelay(int32_t ms);
int32_t QORVEND_CALL getStartDelay(void);
/* The API version that the handshake reports: 1. */
int32_t QORVEND_CALL getAPIVersion(void);

/* Application hooks: the application defines all of them (with empty bodies
 * where it has nothing to do). The receive hooks are in qorvend/messages.h. */
void QORVEND_CALL onBeforeStarted(void);
void QORVEND_CALL onStarted(void);
void QORVEND_CALL onMain(void);
void QORVEND_CALL onProcessMs(uint32_t value);
void QORVEND_CALL onProcessGUI(void);
void QORVEND_CALL onErrorFrame(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void QORVEND_CALL onErrorState(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void QORVEND_CALL onKeyPress(uint32_t key, int32_t firstFlag, int32_t secondFlag);
void QORVEND_CALL onStopped(void);

/* The entry points the host calls (ordinals in src/extension/qorvend.def). */
QORVEND_EXPORT void QORVEND_CALL KVTLumoAPIVersionCheck(int32_t* first, int32_t* second);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionInit(HostHandle handle, HostFunctionTable* table);
QORVEND_EXPORT int32_t QORVEND_CALL KVTLumoExtensionBeforeStarted(void);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionStarted(void);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionMain(uint32_t ignored);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionProcessMs(uint32_t value);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionProcessGUI(void);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionEveryMessage(int32_t network, uint32_t id, int64_t hostValue64,
                                                              int32_t hostValue32, int32_t length, int32_t flags,
                                                              unsigned char* data);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionErrorFrame(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionErrorState(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionKeyPress(uint32_t key, uint32_t flags);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionStopped(void);

QORVEND_END_C

#endif
