// Win32 side of the tools' interrupt watch: a console control handler that
// counts Ctrl-C. The system runs it on a thread of its own, so no thread of
// the program or of a plug-in can keep it from being seen.
#if defined(_WIN32)

#include <windows.h>

#include <atomic>

#include "platform/tool_support.h"

namespace qorvend::platform {

namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> watching{false};

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;  // Ctrl-Break, close, logoff, shutdown: the default
    interrupts.fetch_add(1);
    return TRUE;
}

}  // namespace

void startInterruptWatch() {
    if (watching.exchange(true)) return;
    if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) watching = false;
}

void stopInterruptWatch() {}  // no thread to end: Ctrl-C stays counted

int interruptCount() {
    return interrupts.load();
}

}  // namespace qorvend::platform

#endif
