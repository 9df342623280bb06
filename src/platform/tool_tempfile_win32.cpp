// Win32 side of the tools' temporary files. The C runtime's tmpfile makes its
// files in the root of the current drive, where a user may not write; these
// go to the user's temporary folder.
#if defined(_WIN32)

#include <windows.h>

#include <stdio.h>

#include <string>

#include "platform/tool_support.h"

namespace qorvend::platform {

std::FILE* openTemporaryFile() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return nullptr;
    wchar_t path[MAX_PATH];
    if (GetTempFileNameW(folder, L"qvh", 0, path) == 0) return nullptr;  // creates the file
    // "D": the file goes when it is closed, or when the program ends.
    std::FILE* file = _wfopen(path, L"w+bD");
    if (file == nullptr) DeleteFileW(path);
    return file;
}

// A file made to go when it is closed cannot be opened a second time by its
// name: the tools copy into a named file instead.
std::string reopenPath(std::FILE*) {
    return {};
}

}  // namespace qorvend::platform

#endif
