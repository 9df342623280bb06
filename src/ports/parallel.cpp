// InpOut32: loaded on request from the folder of the host's executable, its
// three entry points kept for application code, released at stop.
#include <cstring>

#include "platform/platform.h"
#include "platform/ports_platform.h"
#include "ports/port_state.h"
#include "qorvend/ports.h"
#include "qorvend/print.h"

extern "C" {
std::atomic<Out32Function> pfnOut32{nullptr};
std::atomic<Inp32Function> pfnInp32{nullptr};
std::atomic<IsInpOutDriverOpenFunction> pfnIsInpOutDriverOpen{nullptr};
}

namespace qorvend::ports {

std::atomic<platform::LibraryHandle> inpOut32Library{nullptr};
std::atomic<bool> inpOut32Reported{false};

bool inpOut32Path(char* path, uint32_t length) {
    static constexpr char fileName[] = "inpout32.DLL";
    if (length == 0 || length >= inpOut32PathBytes) return false;
    // The folder keeps its separator; a path without one stays whole.
    const char* separator = std::strrchr(path, platform::pathSeparator);
    const size_t kept = separator != nullptr ? static_cast<size_t>(separator - path) + 1 : length;
    // A name cut to fit would load some other file, or none.
    if (kept + sizeof fileName > inpOut32PathBytes) return false;
    std::memcpy(path + kept, fileName, sizeof fileName);
    return true;
}

}  // namespace qorvend::ports

using namespace qorvend::ports;
namespace platform = qorvend::platform;

namespace {

template <class Function>
Function entryPoint(platform::LibraryHandle library, const char* name) {
    return reinterpret_cast<Function>(platform::findSymbol(library, name));
}

}  // namespace

extern "C" {

void QORVEND_CALL loadInpOut32(void) {
    if (inpOut32Library.load(std::memory_order_relaxed) == nullptr) {
        char path[inpOut32PathBytes];
        const uint32_t length = platform::executablePath(path, sizeof path);
        if (inpOut32Path(path, length)) {
            inpOut32Library.store(platform::loadLibrary(path), std::memory_order_relaxed);
        }
    }
    const platform::LibraryHandle library = inpOut32Library.load(std::memory_order_relaxed);
    if (library == nullptr) {
        if (!inpOut32Reported.exchange(true, std::memory_order_relaxed)) {
            printFormatW(QVTEXT("InpOut32.DLL is not installed!"));
        }
        return;
    }
    if (pfnIsInpOutDriverOpen.load() == nullptr) {
        pfnOut32.store(entryPoint<Out32Function>(library, "Out32"));
        pfnInp32.store(entryPoint<Inp32Function>(library, "Inp32"));
        pfnIsInpOutDriverOpen.store(entryPoint<IsInpOutDriverOpenFunction>(library, "IsInpOutDriverOpen"));
    }
}

void QORVEND_CALL unloadInpOut32(void) {
    const platform::LibraryHandle library = inpOut32Library.load(std::memory_order_relaxed);
    if (library == nullptr) return;
    // Nulled before the library goes: a thread that reads them from now on
    // finds nothing to call.
    pfnOut32.store(nullptr);
    pfnInp32.store(nullptr);
    pfnIsInpOutDriverOpen.store(nullptr);
    platform::freeLibrary(library);
    inpOut32Library.store(nullptr, std::memory_order_relaxed);
}

}  // extern "C"
