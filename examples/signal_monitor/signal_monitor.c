/* signal_monitor: a small plug-in showing the toolbox an author uses.
 *  - onBeforeStarted binds the database message DB_Trigger_varnox;
 *  - onMessageReceived decodes every DB_Trigger_varnox frame that arrives;
 *  - onProcessMs transmits DB_Trigger_varnox every 100 ms, a counter in Signal1;
 *  - onKeyPress 's' prints statistics and writes the received count, scaled
 *    by host value 1, to host value 2;
 *  - onStopped prints the final statistics.
 * The event hooks may run on different host threads: the counters are atomic. */
#include <stdatomic.h>

#include "qorvend/qorvend.h"

/* Host values this plug-in reads and writes. */
#define SCALE_VALUE 1
#define RESULT_VALUE 2

/* Bound once in onBeforeStarted, before any event arrives; afterwards only
 * onProcessMs uses it for transmitting. */
static DB_Trigger_varnox trigger;

static atomic_uint received;
static atomic_uint lastLevel;
static atomic_uint sent;

/* Signal2 of DB_Trigger_varnox: 32 bits, little-endian, from bit 8. */
static uint32_t levelOf(const unsigned char* data) {
    return (uint32_t)data[1] | (uint32_t)data[2] << 8 | (uint32_t)data[3] << 16 | (uint32_t)data[4] << 24;
}

void QORVEND_CALL onBeforeStarted(void) {
    atomic_store(&received, 0);
    atomic_store(&lastLevel, 0);
    atomic_store(&sent, 0);
    DB_Trigger_varnox_Init(&trigger);
    printFormat("signal_monitor: DB_Trigger_varnox is 0x%X on network %d\n", (unsigned)trigger.stMessage.iID,
                (int)trigger.stMessage.iNetwork);
}

void QORVEND_CALL onMessageReceived(GenericMessage* message) {
    if (message->iID != trigger.stMessage.iID || message->iNetwork != trigger.stMessage.iNetwork) return;
    if (message->iNumDataBytes < 5) return;
    atomic_store(&lastLevel, levelOf(message->btData));
    atomic_fetch_add(&received, 1);
}

void QORVEND_CALL onProcessMs(uint32_t value) {
    if (value == 0 || value % 100 != 0) return;
    trigger.Signal1 = (double)(value / 100 % 256);
    DB_Trigger_varnox_Transmit(&trigger);
    atomic_fetch_add(&sent, 1);
}

void QORVEND_CALL onKeyPress(uint32_t key, int32_t firstFlag, int32_t secondFlag) {
    (void)firstFlag;
    (void)secondFlag;
    if (key != 's') return;
    const unsigned count = atomic_load(&received);
    printFormat("signal_monitor: %u received, last level %u\n", count, (unsigned)atomic_load(&lastLevel));
    const double result = count * getValueDouble(SCALE_VALUE);
    setValueDouble(RESULT_VALUE, result);
    printFormat("signal_monitor: value %d set to %.1f\n", RESULT_VALUE, result);
}

void QORVEND_CALL onStopped(void) {
    printFormat("signal_monitor: stopped after %u received and %u sent\n", (unsigned)atomic_load(&received),
                (unsigned)atomic_load(&sent));
}
