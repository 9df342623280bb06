// Win32: why the last LoadLibrary failed.
#if defined(_WIN32)

#include <windows.h>

#include "platform/tool_support.h"

namespace qorvend::platform {

std::string lastLibraryError() {
    // Read before any other call, since a later system call, FormatMessageA included, can replace
    // the thread's last error.
    const DWORD code = GetLastError();
    if (code == 0) return "";
    char* text = nullptr;
    // The system allocates the text and stores its address in `text`, hence the cast and the
    // LocalFree below; inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<char*>(&text), 0, nullptr);
    // The number stands even when no text is found: code 126 then gives just "error 126".
    std::string message = "error " + std::to_string(code);
    if (length != 0 && text != nullptr) {
        std::string body(text, length);
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
        message += ": " + body;
    }
    if (text != nullptr) LocalFree(text);
    return message;
}

}  // namespace qorvend::platform

#endif
