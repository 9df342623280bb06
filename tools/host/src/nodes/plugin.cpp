// nodes/: the plug-ins of a measurement, each a node loaded as a module of its own.

#include "nodes/plugin.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/tool_support.h"

namespace qvhost {

namespace {

template <class Fn>
void resolve(qorvend::platform::LibraryHandle library, const std::string& path, const char* name, Fn& fn) {
    void* symbol = qorvend::platform::findSymbol(library, name);
    if (symbol == nullptr) {
        throw std::runtime_error(path + ": not a plug-in: the entry point " + name + " is missing");
    }
    fn = reinterpret_cast<Fn>(symbol);
}

// A library built for the other system than this program's, by its first
// bytes: loading it would fail with a message about the format only.
void refuseForeignLibrary(const std::string& path) {
    char magic[4] = {0, 0, 0, 0};
    std::ifstream file(path, std::ios::binary);
    file.read(magic, sizeof magic);
#if defined(_WIN32)
    if (file.gcount() == 4 && std::string(magic, 4) == "\x7F" "ELF") {
        throw std::runtime_error(path + ": a Linux shared library (ELF); this Windows emulator loads Windows "
                                 "plug-ins (.dll): build the project with a Windows toolchain, or run the .so in the "
                                 "Linux emulator");
    }
#else
    if (file.gcount() >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
        throw std::runtime_error(path + ": a Windows DLL; this emulator loads plug-ins built for this system (.so): "
                                 "build the same project natively (without the MinGW toolchain file) and run "
                                 "that .so here, and give the DLL to the host");
    }
#endif
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw std::runtime_error(path + ": no such plug-in file");
    }
    refuseForeignLibrary(path);
    // dlopen looks a name without a slash up in the library path; a file
    // given on the command line is meant as it stands.
    std::string loadPath = path;
    if (loadPath.find('/') == std::string::npos && loadPath.find('\\') == std::string::npos) loadPath = "./" + loadPath;
    library_ = qorvend::platform::loadLibrary(loadPath.c_str());
    if (library_ == nullptr) {
        const std::string reason = qorvend::platform::lastLibraryError();
        throw std::runtime_error(path + ": not a loadable plug-in library" + (reason.empty() ? "" : " (" + reason + ")"));
    }
    try {
        resolve(library_, path, "KVTLumoAPIVersionCheck", entry_.versionCheck);
        resolve(library_, path, "KVTLumoExtensionInit", entry_.init);
        resolve(library_, path, "KVTLumoExtensionBeforeStarted", entry_.beforeStarted);
        resolve(library_, path, "KVTLumoExtensionStarted", entry_.started);
        resolve(library_, path, "KVTLumoExtensionMain", entry_.main);
        resolve(library_, path, "KVTLumoExtensionProcessMs", entry_.processMs);
        resolve(library_, path, "KVTLumoExtensionProcessGUI", entry_.processGui);
        resolve(library_, path, "KVTLumoExtensionEveryMessage", entry_.everyMessage);
        resolve(library_, path, "KVTLumoExtensionErrorFrame", entry_.errorFrame);
        resolve(library_, path, "KVTLumoExtensionErrorState", entry_.errorState);
        resolve(library_, path, "KVTLumoExtensionKeyPress", entry_.keyPress);
        resolve(library_, path, "KVTLumoExtensionStopped", entry_.stopped);
    } catch (...) {
        qorvend::platform::freeLibrary(library_);
        library_ = nullptr;
        throw;
    }
}

Plugin::~Plugin() {
    if (library_ != nullptr) qorvend::platform::freeLibrary(library_);
}

void Plugin::checkVersion() const {
    // Values no plug-in writes, so a handshake that writes nothing is seen.
    int32_t interfaceVersion = -1;
    int32_t apiVersion = -1;
    entry_.versionCheck(&interfaceVersion, &apiVersion);
    if (interfaceVersion != kInterfaceVersion || apiVersion != kApiVersion) {
        throw std::runtime_error(path_ + ": the plug-in speaks version " + std::to_string(interfaceVersion) + "." +
                                 std::to_string(apiVersion) + "; this host speaks " +
                                 std::to_string(kInterfaceVersion) + "." + std::to_string(kApiVersion));
    }
}

}  // namespace qvhost
