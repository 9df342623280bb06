// Printing to the host's output window through outputText.
#include "qorvend/print.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

#include "host/binding.h"
#include "platform/platform.h"

namespace {

using qorvend::host::bound;
namespace platform = qorvend::platform;

constexpr int kUnits = PRINT_BUFFER_UNITS;

void output(const qvchar* text) {
    bound.fn.outputText(bound.handle, text, 0, 0);
}

// A formatter's "needed" result turned into what the buffer holds.
int fitted(int needed, int limit) {
    return needed < 0 ? 0 : std::min(needed, limit);
}

// Formats into buf (room for `room` characters and a terminator) and returns
// the number of characters it holds. A text cut to the room ends on a whole
// character: no lead byte without its trail, no half of a surrogate pair.
int formatAnsiInto(char* buf, int room, const char* format, va_list args) {
    int needed = platform::formatAnsi(buf, static_cast<size_t>(room) + 1, format, args);
    int count = fitted(needed, room);
    if (needed > room) count = platform::ansiWholeLength(buf, count);
    buf[count] = '\0';
    return count;
}

int formatWideInto(qvchar* buf, int room, const qvchar* format, va_list args) {
    int needed = platform::formatWide(buf, static_cast<size_t>(room) + 1, format, args);
    int count = fitted(needed, room);
    if (needed > room) count = platform::wideWholeLength(buf, count);
    buf[count] = 0;
    return count;
}

}  // namespace

extern "C" {

int32_t QORVEND_CALL printAnsiText(const char* text, int32_t length) {
    // -1 is the conversion's "up to the terminator", which is counted too.
    // Any other negative length names no text: nothing is printed.
    if (length < -1) return 0;
    int units = length != 0 ? platform::ansiToWide(text, length, nullptr, 0) : 0;
    auto* buffer = static_cast<qvchar*>(std::malloc((static_cast<size_t>(units) + 1) * sizeof(qvchar)));
    if (buffer == nullptr) return 0;
    if (units > 0 && platform::ansiToWide(text, length, buffer, units) != units) units = 0;
    buffer[units] = 0;
    output(buffer);
    std::free(buffer);
    return units;
}

int32_t QORVEND_CALL printFormat(const char* format, ...) {
    char buffer[kUnits];
    va_list args;
    va_start(args, format);
    int count = formatAnsiInto(buffer, kUnits - 1, format, args);
    va_end(args);
    return printAnsiText(buffer, count);
}

int32_t QORVEND_CALL printLine(const char* format, ...) {
    char buffer[kUnits];
    va_list args;
    va_start(args, format);
    int count = formatAnsiInto(buffer, kUnits - 2, format, args);
    va_end(args);
    buffer[count++] = '\n';
    buffer[count] = '\0';
    return printAnsiText(buffer, count);
}

int32_t QORVEND_CALL printFormatW(const qvchar* format, ...) {
    qvchar buffer[kUnits];
    va_list args;
    va_start(args, format);
    int count = formatWideInto(buffer, kUnits - 1, format, args);
    va_end(args);
    output(buffer);
    return count;
}

int32_t QORVEND_CALL printLineW(const qvchar* format, ...) {
    qvchar buffer[kUnits];
    va_list args;
    va_start(args, format);
    int count = formatWideInto(buffer, kUnits - 2, format, args);
    va_end(args);
    buffer[count++] = QVTEXT('\n');
    buffer[count] = 0;
    output(buffer);
    return count;
}

void QORVEND_CALL reportLastError(const qvchar* what) {
    // Read first: any later call may overwrite the thread's last error.
    const uint32_t code = platform::lastError();
    const platform::SystemErrorText message(code);
    const auto signedCode = static_cast<int32_t>(code);
    if (what != nullptr) {
        printFormatW(QVTEXT("%ls failed with error %d: %ls\n"), what, signedCode, message.text());
    } else {
        printFormatW(QVTEXT("Error %d: %ls\n"), signedCode, message.text());
    }
}

}  // extern "C"
