// nodes/: the plug-ins of a measurement, each a node loaded as a module of its own.
//
// A plug-in loaded at run time, with its twelve entry points resolved.
#pragma once

#include <string>

#include "platform/platform.h"
#include "qorvend/host.h"

namespace qvhost {

struct EntryPoints {
    void(QORVEND_CALL* versionCheck)(int32_t*, int32_t*) = nullptr;
    void(QORVEND_CALL* init)(HostHandle, HostFunctionTable*) = nullptr;
    int32_t(QORVEND_CALL* beforeStarted)() = nullptr;
    void(QORVEND_CALL* started)() = nullptr;
    void(QORVEND_CALL* main)(uint32_t) = nullptr;
    void(QORVEND_CALL* processMs)(uint32_t) = nullptr;
    void(QORVEND_CALL* processGui)() = nullptr;
    void(QORVEND_CALL* everyMessage)(int32_t, uint32_t, int64_t, int32_t, int32_t, int32_t, unsigned char*) = nullptr;
    void(QORVEND_CALL* errorFrame)(uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    void(QORVEND_CALL* errorState)(uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    void(QORVEND_CALL* keyPress)(uint32_t, uint32_t) = nullptr;
    void(QORVEND_CALL* stopped)() = nullptr;
};

// The version pair this emulator speaks: the plug-in's handshake must
// write exactly these two values.
constexpr int32_t kInterfaceVersion = 2;
constexpr int32_t kApiVersion = 1;

class Plugin {
public:
    // Loads the library and resolves every entry point; throws
    // std::runtime_error naming the file and what is wrong.
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const EntryPoints& entry() const { return entry_; }
    // Runs the handshake; throws when the plug-in speaks another version.
    void checkVersion() const;
    // Keeps the library loaded at exit (its Main may still be running).
    void keepLoaded() { library_ = nullptr; }

private:
    std::string path_;
    qorvend::platform::LibraryHandle library_ = nullptr;
    EntryPoints entry_;
};

}  // namespace qvhost
