/* A plug-in in C alone on the consumer's engine.dbc: counts ProcessMs calls
   (its timer), prints the count and the decoded speed of each EngineData
   frame it receives, and the count again when the measurement stops. */
#include "engine.h"
#include "qorvend/qorvend.h"

static uint32_t ticks;

void QORVEND_CALL onProcessMs(uint32_t value) {
    (void)value;
    ++ticks;
}

void QORVEND_CALL onMessageReceived(GenericMessage* message) {
    EngineData engine;
    if (message->iID != 200) return;
    EngineData_Init(&engine);
    printFormat("EngineData %.2f rpm after %u ms\n", engine.EngineSpeed, (unsigned)ticks);
}

void QORVEND_CALL onStopped(void) {
    printFormat("stopped after %u ms\n", (unsigned)ticks);
}
