#include "values/text_limits.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace qorvend::values {

namespace platform = qorvend::platform;

namespace {

// Where a converted text may be cut: on whole characters of its target.
int wholeLength(const qvchar* text, int units) {
    return platform::wideWholeLength(text, units);
}

int wholeLength(const char* text, int bytes) {
    return platform::ansiWholeLength(text, bytes);
}

// The conversion functions report a too small target as a failure, not as a
// cut text; a text that does not fit is converted whole into a scratch
// block and as many of its first `limit` units copied as form whole
// characters.
template <class From, class To, class Convert>
int convertLimited(const From* text, int length, To* dst, int limit, Convert convert) {
    if (length <= 0 || limit <= 0) return 0;
    const int needed = convert(text, length, nullptr, 0);
    if (needed <= 0) return 0;
    if (needed <= limit) {
        const int written = convert(text, length, dst, needed);
        return written > 0 ? written : 0;
    }
    To* whole = static_cast<To*>(std::malloc(static_cast<size_t>(needed) * sizeof(To)));
    if (whole == nullptr) return 0;
    int written = 0;
    if (convert(text, length, whole, needed) == needed) {
        written = wholeLength(whole, limit);
        std::memcpy(dst, whole, static_cast<size_t>(written) * sizeof(To));
    }
    std::free(whole);
    return written;
}

int clampLength(size_t length) {
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

int ansiToWideLimited(const char* text, qvchar* dst, int limit) {
    const int written = convertLimited(text, clampLength(std::strlen(text)), dst, limit, platform::ansiToWide);
    dst[written] = 0;
    return written;
}

int wideToAnsiLimited(const qvchar* text, int units, char* dst, int limit) {
    return convertLimited(text, units, dst, limit, platform::wideToAnsi);
}

int terminateHostText(qvchar* text) {
    const qvchar* const end = std::find(text, text + kTextUnits, qvchar(0));
    if (end != text + kTextUnits) return static_cast<int>(end - text);
    const int units = platform::wideWholeLength(text, kTextUnits - 1);
    text[units] = 0;
    return units;
}

int wideToAnsiSize(const qvchar* text, int units) {
    if (units <= 0) return 0;
    const int needed = platform::wideToAnsi(text, units, nullptr, 0);
    return needed > 0 ? needed : 0;
}

}  // namespace qorvend::values
