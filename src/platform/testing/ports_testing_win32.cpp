// Windows helpers of the port tests.
#if defined(_WIN32)

#include <windows.h>

#include "platform/testing/ports_testing.h"

namespace qorvend::platform::testing {

// Counts the process's open handles, giving 0 if the query fails, and offers an exclusive file
// lock whose token is the open handle that unlockFile closes.
size_t openDescriptorCount() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

intptr_t lockFile(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits for the holder; one byte at offset 0 is enough
    // because every call locks that same byte.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        CloseHandle(file);
        return -1;
    }
    return reinterpret_cast<intptr_t>(file);
}

void unlockFile(intptr_t token) {
    if (token != -1) CloseHandle(reinterpret_cast<HANDLE>(token));
}

}  // namespace qorvend::platform::testing

#endif
