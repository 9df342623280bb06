// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.

#include "host_table/text.h"

#include "platform/unicode.h"

#include <algorithm>

namespace qvhost {

std::string toUtf8(const qvchar* text) {
    return qorvend::platform::utf16ToUtf8(text);
}

std::string toUtf8(const HostString& text) {
    return qorvend::platform::utf16ToUtf8(text.data(), text.size());
}

HostString toHost(const std::string& text) {
    return qorvend::platform::utf8ToUtf16(text);
}

void copyToHost(const HostString& text, qvchar* buffer, long capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    for (size_t i = 0; i < n; ++i) buffer[i] = text[i];
    buffer[n] = 0;
}

}  // namespace qvhost
