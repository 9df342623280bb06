// The application's hooks. This application acts only in onMain, the CSV
// replay; the other hooks have nothing to do.
#include "app/csv_replay.h"
#include "qorvend/qorvend.h"

extern "C" {

void QORVEND_CALL onBeforeStarted(void) {}
void QORVEND_CALL onStarted(void) {}
void QORVEND_CALL onMain(void) {
    qorvend::app::runCsvReplay();
}
void QORVEND_CALL onProcessMs(uint32_t) {}
void QORVEND_CALL onProcessGUI(void) {}
void QORVEND_CALL onErrorFrame(uint32_t, uint32_t, uint32_t, uint32_t) {}
void QORVEND_CALL onErrorState(uint32_t, uint32_t, uint32_t, uint32_t) {}
void QORVEND_CALL onKeyPress(uint32_t, int32_t, int32_t) {}
void QORVEND_CALL onStopped(void) {}
void QORVEND_CALL onMessageReceived(GenericMessage*) {}
void QORVEND_CALL onLongMessageReceived(GenericLongMessage*) {}

}  // extern "C"
