// The application's hooks. This application acts only in onMain, the CSV
// replay; every other hook is the framework's empty one.
#include "csv_replay.h"
#include "qorvend/qorvend.h"

extern "C" void QORVEND_CALL onMain(void) {
    qorvend::app::runCsvReplay();
}
