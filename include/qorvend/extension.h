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

/* Application hooks. An application defines those it needs; a plug-in built
 * with qorvend_add_plugin (or linked with qorvend::qorvend) gets an empty one
 * for each of the others. The receive hooks are in qorvend/messages.h. See
 * docs/writing-a-plugin.md for which thread calls what, and what may block. */
/* Once, before the measurement starts. */
void QORVEND_CALL onBeforeStarted(void);
/* Once, when it starts (after the start delay). */
void QORVEND_CALL onStarted(void);
/* Once, on a thread of its own: the place for long work. */
void QORVEND_CALL onMain(void);
/* About every millisecond, with the host's running count. */
void QORVEND_CALL onProcessMs(uint32_t value);
/* About every 100 ms. */
void QORVEND_CALL onProcessGUI(void);
/* A bus error frame, and a change of a network's error state: the host's values. */
void QORVEND_CALL onErrorFrame(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void QORVEND_CALL onErrorState(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* A key pressed in the host: its code (low 16 bits) and the two flag bits. */
void QORVEND_CALL onKeyPress(uint32_t key, int32_t firstFlag, int32_t secondFlag);
/* Once, when the measurement stops; the serial ports are closed after it. */
void QORVEND_CALL onStopped(void);

/* The entry points the host calls (ordinals in src/extension/qorvend.def);
 * each but the first two runs the hook of the same name. */
/* Version handshake: writes 2 and getAPIVersion(). */
QORVEND_EXPORT void QORVEND_CALL KVTLumoAPIVersionCheck(int32_t* first, int32_t* second);
/* Binds the host's handle and function table and resolves the host objects. */
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionInit(HostHandle handle, HostFunctionTable* table);
/* onBeforeStarted, then arms the start delay; returns 1. */
QORVEND_EXPORT int32_t QORVEND_CALL KVTLumoExtensionBeforeStarted(void);
/* Waits out the start delay, then onStarted. */
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionStarted(void);
/* Waits out the start delay, then onMain; returns when onMain does. */
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionMain(uint32_t ignored);
/* The event entry points below drop their event while the start delay runs. */
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionProcessMs(uint32_t value);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionProcessGUI(void);
/* A bus message: onMessageReceived, and onLongMessageReceived for a long one. */
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionEveryMessage(int32_t network, uint32_t id, int64_t hostValue64,
                                                              int32_t hostValue32, int32_t length, int32_t flags,
                                                              unsigned char* data);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionErrorFrame(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionErrorState(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionKeyPress(uint32_t key, uint32_t flags);
/* onStopped, then closes every serial port and unloads InpOut32. */
QORVEND_EXPORT void QORVEND_CALL KVTLumoExtensionStopped(void);

QORVEND_END_C

#endif
