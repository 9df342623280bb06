// Empty application hooks, as the product's: for measuring the library's own
// work (benchmarks, allocation counts) without a test's recording in it.
#include "qorvend/qorvend.h"

extern "C" {
void QORVEND_CALL onBeforeStarted(void) {}
void QORVEND_CALL onStarted(void) {}
void QORVEND_CALL onMain(void) {}
void QORVEND_CALL onProcessMs(uint32_t) {}
void QORVEND_CALL onProcessGUI(void) {}
void QORVEND_CALL onErrorFrame(uint32_t, uint32_t, uint32_t, uint32_t) {}
void QORVEND_CALL onErrorState(uint32_t, uint32_t, uint32_t, uint32_t) {}
void QORVEND_CALL onKeyPress(uint32_t, int32_t, int32_t) {}
void QORVEND_CALL onStopped(void) {}
void QORVEND_CALL onMessageReceived(GenericMessage*) {}
void QORVEND_CALL onLongMessageReceived(GenericLongMessage*) {}
}
