/* signal_monitor: a small plug-in on its own database, monitor.dbc, whose
 * bindings qorvend_add_database generates (monitor.h):
 *  - onMessageReceived decodes every BenchStatus frame through
 *    BenchStatus_Init, which reads the host's current state of the message:
 *    the frame being received;
 *  - onProcessMs transmits MonitorTick every 100 ms, a counter in Tick and
 *    the frames received so far in Received;
 *  - onKeyPress 's' prints statistics and writes the received count, scaled
 *    by host value 1, to host value 2;
 *  - onStopped prints the final statistics.
 * The event hooks may run on different host threads: the shared state is
 * atomic, and each hook keeps its records to itself. */
#include <stdatomic.h>

#include "monitor.h"
#include "qorvend/qorvend.h"

/* Host values this plug-in reads and writes. */
#define SCALE_VALUE 1
#define RESULT_VALUE 2

static atomic_uint received;
static atomic_uint lastLevelMilli; /* Level in mV */
static atomic_uint sent;

void QORVEND_CALL onBeforeStarted(void) {
    atomic_store(&received, 0);
    atomic_store(&lastLevelMilli, 0);
    atomic_store(&sent, 0);
}

void QORVEND_CALL onMessageReceived(GenericMessage* message) {
    BenchStatus status;
    if (message->iID != 288) return;
    BenchStatus_Init(&status);
    if (status.stMessage.iNetwork != message->iNetwork) return;
    atomic_store(&lastLevelMilli, (unsigned)(status.Level * 1000.0 + 0.5));
    atomic_fetch_add(&received, 1);
}

void QORVEND_CALL onProcessMs(uint32_t value) {
    MonitorTick tick;
    if (value == 0 || value % 100 != 0) return;
    MonitorTick_Init(&tick);
    tick.Tick = (double)(value / 100 % 256);
    tick.Received = (double)atomic_load(&received);
    MonitorTick_Transmit(&tick);
    atomic_fetch_add(&sent, 1);
}

void QORVEND_CALL onKeyPress(uint32_t key, int32_t firstFlag, int32_t secondFlag) {
    (void)firstFlag;
    (void)secondFlag;
    if (key != 's') return;
    const unsigned count = atomic_load(&received);
    const unsigned level = atomic_load(&lastLevelMilli);
    printFormat("signal_monitor: %u received, last level %u.%03u V\n", count, level / 1000, level % 1000);
    const double result = count * getValueDouble(SCALE_VALUE);
    setValueDouble(RESULT_VALUE, result);
    printFormat("signal_monitor: value %d set to %.1f\n", RESULT_VALUE, result);
}

void QORVEND_CALL onStopped(void) {
    printFormat("signal_monitor: stopped after %u received and %u sent\n", (unsigned)atomic_load(&received),
                (unsigned)atomic_load(&sent));
}
