// The plug-in's measurement, in C++: Main runs until the measurement stops.
// Every other hook is the framework's empty one.
#include <atomic>
#include <chrono>
#include <thread>

#include "myplugin.h"
#include "qorvend/qorvend.h"

namespace {
std::atomic<bool> stopping{false};
}

extern "C" void QORVEND_CALL onMain(void) {
    while (!stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

extern "C" void QORVEND_CALL onStopped(void) {
    stopping = true;
    printFormat("stopped after %u keys\n", static_cast<unsigned>(myplugin_keys()));
}
