/* The plug-in's key handling, in C. */
#include "qorvend/qorvend.h"

#include "engine.h"
#include "myplugin.h"

static uint32_t keys;

uint32_t myplugin_keys(void) {
    return keys;
}

void QORVEND_CALL onKeyPress(uint32_t key, int32_t firstFlag, int32_t secondFlag) {
    (void)firstFlag;
    (void)secondFlag;
    EngineData engine;
    ++keys;
    printFormat("key %u, %u so far\n", (unsigned)key, (unsigned)keys);
    /* Each key sends EngineData with the key count as hundreds of rpm. */
    EngineData_Init(&engine);
    engine.EngineSpeed = 100.0 * keys;
    EngineData_Transmit(&engine);
}
