/* The public headers compiled as C: application code may be written in C.
 * Reports the record sizes C sees, so a test can compare them with C++. */
#include "qorvend/qorvend.h"

size_t qv_c_record_size(int which) {
    switch (which) {
        case 0: return sizeof(HostFunctionTable);
        case 1: return sizeof(GenericMessage);
        case 2: return sizeof(GenericLongMessage);
        case 3: return sizeof(TX_data123_HS_CAN);
        case 4: return sizeof(DB_Trigger_varnox);
        case 5: return sizeof(DB_GPS_Location_HS_CAN);
        case 6: return offsetof(DB_GPS_Location_HS_CAN, Signal8_raw);
        case 7: return sizeof(IndexedDouble);
        case 8: return sizeof(IndexedText);
        case 9: return sizeof(txSetSignal);
        default: return 0;
    }
}

/* A C caller of the toolbox. */
int32_t qv_c_print_and_transmit(void) {
    GenericMessage message = {0};
    message.iID = 0x800;
    printFormat("%s %d", "from C", 1);
    return transmitGenericMessage(&message);
}

/* A C caller of InpOut32: the call reads the atomic entry point once. */
int16_t qv_c_inp32(int16_t address) {
    return pfnInp32 != NULL ? pfnInp32(address) : -1;
}
