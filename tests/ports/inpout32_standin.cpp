// A stand-in for InpOut32: Out32 keeps one value per port address and Inp32
// reads it back; a fresh load starts with every address at 0.
#include <cstdint>

#if defined(_WIN32)
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_CALL
#endif

namespace {
int16_t portValues[65536];
}

STANDIN_EXPORT void STANDIN_CALL Out32(int16_t portAddress, int16_t data) {
    portValues[static_cast<uint16_t>(portAddress)] = data;
}

#if !defined(STANDIN_WITHOUT_INP32)
STANDIN_EXPORT int16_t STANDIN_CALL Inp32(int16_t portAddress) {
    return portValues[static_cast<uint16_t>(portAddress)];
}
#endif

STANDIN_EXPORT int32_t STANDIN_CALL IsInpOutDriverOpen() {
    return 1;
}
