// Host value texts read and written as ANSI text or "#0x" byte strings: any
// text the host returns, and any caller size, stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qorvend/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::bindQuietHost();
    if (size < 2) return 0;
    // The first two bytes choose the caller's size, from -1 to 1100.
    const int32_t callerSize = static_cast<int32_t>((data[0] | (data[1] << 8)) % 1102) - 1;
    data += 2;
    size -= 2;

    // The host's text: "#0x" and hex digits half of the time, so that the
    // byte-string reader gets real work.
    qvfuzz::valueText.clear();
    if (size > 0 && (data[0] & 1) != 0) qvfuzz::valueText = {'#', '0', 'x'};
    for (size_t i = 1; i < size; ++i) qvfuzz::valueText.push_back(static_cast<qvchar>(data[i]));

    const size_t room = callerSize > 0 ? static_cast<size_t>(callerSize) + 1 : 1024;
    std::vector<unsigned char> out(room);
    getValueText(5, out.data(), callerSize);

    // Writing: the bytes as a string of callerSize bytes where that fits, else
    // as zero-terminated text.
    std::vector<unsigned char> bytes(data, data + size);
    bytes.push_back(0);
    const int32_t length = callerSize > 0 && static_cast<size_t>(callerSize) <= size ? callerSize : 0;
    setValueText(5, bytes.data(), length);
    return 0;
}
